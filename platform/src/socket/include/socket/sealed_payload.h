// A frame's payload carried in a sealed memfd instead of inline (FrameHeader::sealedLength).
//
// Above sealedPayloadThreshold() the sender writes the payload once into a fresh memfd,
// seals it against writing, growing and shrinking, and against further sealing, and
// passes it as the frame's last descriptor. The seals are what make it safe to read: the
// kernel then refuses every change to its bytes, so the receiver reads exactly what the
// sender wrote before the frame left, however hostile the sender.
#pragma once

#include <cstddef>
#include <cstdint>

#include <android/binder_status.h>

#include "byte_buffer.h"
#include "socket/limits.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {

// A payload of more bytes than sealedPayloadThreshold() travels sealed: by default none
// (limits.h, where the measurement is); BINDER_HOST_SEALED_BYTES, a decimal byte count read
// once per process when first needed, replaces the default (unset, empty or not a decimal
// number: the default). Any thread.
inline constexpr std::size_t kDefaultSealedPayloadThreshold =
        kDefaultLimits.defaultSealedPayloadThreshold;
std::size_t sealedPayloadThreshold();
// The threshold BINDER_HOST_SEALED_BYTES=text gives (null: unset).
std::size_t sealedThresholdFromText(const char* text);

// The seals a received memfd must carry, all four.
int requiredSeals();

// Sending side: a new memfd holding `length` bytes, sealed. A failure (descriptors or
// memory exhausted) leaves *memfd empty; the caller then sends the payload inline.
binder_status_t sealPayload(const uint8_t* bytes, std::size_t length, UniqueFd* memfd);

// Receiving side: whether `fd` is a memfd of exactly `length` bytes carrying every seal of
// requiredSeals() and readable; if so, its bytes are copied into *into (its storage grown
// as needed; its size() becomes `length`). Anything else (a descriptor of another kind, a
// seal missing, another size, a short read) is false: the frame is malformed.
bool readSealedPayload(int fd, std::size_t length, ByteBuffer* into);

}  // namespace binder_host::ipc
