// The wire form of a parcel: what crosses between two sides (an in-process remote view,
// a socket) as bytes, with a transport's translation of the binders and file descriptors
// in its object table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <android/binder_status.h>

#include "byte_buffer.h"

struct AIBinder;
struct AParcel;

namespace binder_host {

// How one object of the table travels. Both fields mean what the codec says they mean
// (e.g. kind: "a binder of the sender" or "a binder of the receiver coming home"; value:
// a handle, or an index into the descriptors sent beside the bytes).
struct WireObject {
    uint32_t kind = 0;
    uint64_t value = 0;
};

// A transport's translation of the objects that cross. One codec serves one encode or
// decode at a time; the parcel being encoded holds its objects for the whole call.
class WireCodec {
public:
    virtual ~WireCodec() = default;

    // Sending side: the wire form of a non-null binder the parcel holds (borrowed).
    virtual binder_status_t encodeBinder(AIBinder* binder, WireObject* object) = 0;
    // Receiving side: stores a new strong reference for a binder's wire form. A failure
    // (e.g. an unknown kind) fails the decode.
    virtual binder_status_t decodeBinder(const WireObject& object, AIBinder** binder) = 0;
    // Sending side: the wire form of a descriptor the parcel owns (borrowed here).
    virtual binder_status_t encodeFd(int fd, WireObject* object) = 0;
    // Receiving side: stores a descriptor the decoded parcel will own.
    virtual binder_status_t decodeFd(const WireObject& object, int* fd) = 0;
};

// Layout, host byte order (both sides are this machine):
//   uint32 data size, uint32 object count,
//   the data bytes,
//   per object: uint32 offset, uint32 type (1 binder, 2 fd), uint32 kind, uint32 zero,
//   uint64 value.
constexpr size_t kWireHeaderSize = 8;
constexpr size_t kWireObjectSize = 24;

// Replaces *bytes with the wire form of the parcel (its storage is kept, so a reused
// buffer does not reallocate, and grown storage is not zero-filled first). The parcel's position
// does not matter and does not move. On failure *bytes holds nothing usable.
binder_status_t encodeParcel(const AParcel& parcel, WireCodec& codec, ByteBuffer* bytes);

// Fills an empty parcel from its wire form, positioned at its start. Every size, offset and
// record is checked before any object is translated: malformed bytes give
// STATUS_BAD_VALUE and never a crash. A codec failure returns the codec's code; objects
// already translated are released with the parcel.
binder_status_t decodeParcel(const uint8_t* bytes, size_t size, WireCodec& codec, AParcel* parcel);

}  // namespace binder_host
