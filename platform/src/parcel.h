// AParcel: the flat container of a transaction's request or reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include "byte_buffer.h"
#include "hooks.h"

namespace binder_host {

// Encoding (host byte order, every item padded to 4 bytes):
//   int32, bool      4 bytes (a bool is an int32 0 or 1; any non-zero reads as true)
//   string           int32 length (-1: null), the bytes, a NUL, zero padding
//   byte array       int32 length (-1: null), the bytes, zero padding
//   binder, fd       an 8-byte record: a tag (below) and 4 zero bytes; a non-null one also
//                    has an entry in the object table at the record's offset
//   status header    int32 exception; unless EX_NONE, the message as a string; for
//                    EX_SERVICE_SPECIFIC then the int32 error
constexpr uint32_t kTagBinder = 0x626e6472;      // "bndr"
constexpr uint32_t kTagNullBinder = 0x6e626e64;  // "nbnd"
constexpr uint32_t kTagFd = 0x66646573;          // "fdes"
constexpr uint32_t kTagNullFd = 0x6e666473;      // "nfds"
constexpr size_t kObjectRecordSize = 8;

// Largest data a parcel holds: its size must stay expressible as an int32.
constexpr size_t kMaxParcelDataSize = 0x7fffffff;

// One entry of a parcel's object table.
struct ParcelObject {
    enum class Kind : uint32_t { kBinder = 1, kFd = 2 };
    uint32_t offset = 0;
    Kind kind = Kind::kBinder;
    AIBinder* binder = nullptr;  // kBinder: one strong reference owned by the parcel
    int fd = -1;                 // kFd: owned by the parcel, closed with it
};

}  // namespace binder_host

// Data bytes, a read/write position and the object table (binders and file descriptors
// written, with their offsets). Owns the strong references and descriptors in its table.
// Its data buffer comes from, and goes back to, the spares of the thread that makes and
// drops it (spares.h), so a parcel on the transaction path seldom allocates.
// Not thread-safe: one thread at a time, reads included, since reads move the position
// (which is why the position is mutable: the C API reads from const parcels).
//
// Every read is bounds-checked and all-or-nothing: on failure it returns a non-OK code,
// leaves the position where it was and has not touched its target.
//   STATUS_NOT_ENOUGH_DATA  the item runs past the end (a length larger than what remains
//                           included)
//   STATUS_BAD_VALUE        a malformed item (a negative length other than -1, a string
//                           without its terminator)
//   STATUS_BAD_TYPE         no binder or fd record where one is read
// A write at a position before the end overwrites; objects whose records it overwrites
// leave the table.
struct AParcel {
public:
    AParcel() = default;
    ~AParcel();
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;

    // Storage of parcels on the heap comes from this thread's spares (spares.h).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    size_t dataSize() const { return size_; }
    size_t position() const { return position_; }
    // STATUS_BAD_VALUE outside [0, dataSize()].
    binder_status_t setPosition(int64_t position) const;
    const uint8_t* data() const { return data_.data(); }
    const std::vector<binder_host::ParcelObject>& objects() const { return objects_; }

    binder_status_t writeInt32(int32_t value);
    binder_status_t readInt32(int32_t* value) const;
    binder_status_t writeBool(bool value);
    binder_status_t readBool(bool* value) const;

    // A null `string` with length -1 is a null string; with length 0 an empty one.
    binder_status_t writeString(const char* string, int32_t length);
    binder_status_t readString(void* stringData, AParcel_stringAllocator allocator) const;
    // For the platform's own reads: *view is borrowed until the parcel changes; a null
    // string gives *isNull true and an empty view.
    binder_status_t readStringView(std::string_view* view, bool* isNull) const;

    binder_status_t writeByteArray(const int8_t* arrayData, int32_t length);
    binder_status_t readByteArray(void* arrayData, AParcel_byteArrayAllocator allocator) const;

    // Null allowed. The parcel takes its own strong reference.
    binder_status_t writeStrongBinder(AIBinder* binder);
    // Stores a new strong reference, or null, into *binder.
    binder_status_t readStrongBinder(AIBinder** binder) const;

    // Takes ownership of fd (closed on failure too); -1 writes a null descriptor.
    binder_status_t writeOwnedFd(int fd);
    // Writes a duplicate of the borrowed fd; a negative fd writes a null descriptor.
    binder_status_t writeDupFd(int fd);
    // *fd is borrowed from the parcel (valid while it lives), or -1 for a null descriptor.
    binder_status_t readFd(int* fd) const;

    // A status carrying EX_TRANSACTION_FAILED writes nothing and returns its code.
    binder_status_t writeStatusHeader(const AStatus& status);
    binder_status_t readStatusHeader(std::unique_ptr<AStatus>* status) const;
    // Whether a status header was written at the start of the data (a reply that carries
    // one), so that the trace can decode it; a transport that hands a reply over marks the
    // received copy when its sender said so. A hint only: later writes over it are not
    // tracked, so a reader of the header still checks every byte.
    bool startsWithStatusHeader() const { return startsWithStatusHeader_; }
    void markStatusHeader() { startsWithStatusHeader_ = true; }

    // For the wire decoder only: replaces the data and empties the table; then each
    // object is adopted at a record offset the decoder has checked, in increasing order.
    void assignData(const uint8_t* bytes, size_t size);
    void adoptBinder(uint32_t offset, AIBinder* strongReference);
    void adoptFd(uint32_t offset, int ownedFd);

private:
    // Space for n bytes at the position (grown or over old data), the position moved past
    // it; null when the parcel would outgrow kMaxParcelDataSize. Grown bytes hold no
    // particular value: every write fills all the bytes it claims.
    uint8_t* claimForWrite(size_t n);
    // Makes the buffer at least `end` bytes long.
    void grow(size_t end);
    // n readable bytes at the position, or null; the position does not move.
    const uint8_t* peek(size_t n) const;
    binder_status_t writeRecord(uint32_t tag, binder_host::ParcelObject* object);
    // The tag of the record at the position, without moving it.
    binder_status_t peekRecord(uint32_t* tag) const;
    const binder_host::ParcelObject* objectAt(size_t offset) const;
    void dropObjectsIn(size_t begin, size_t end);
    static void release(binder_host::ParcelObject& object);

    // The first size_ bytes are the parcel's data; the rest of its capacity is room to grow
    // into, its contents stale (a spare buffer keeps what its last parcel wrote). Its own
    // size() is not used.
    binder_host::ByteBuffer data_;
    size_t size_ = 0;
    mutable size_t position_ = 0;
    std::vector<binder_host::ParcelObject> objects_;  // sorted by offset
    bool startsWithStatusHeader_ = false;
    binder_host::LiveCounter<binder_host::LiveType::kParcel> live_;
};
