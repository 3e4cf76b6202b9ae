// Per-thread spare storage for what every transaction makes and drops again: the parcel
// and status objects the C API hands out, and the parcels' data buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace binder_host {

// A call across a transport makes two parcels, their two buffers and one or two
// statuses, and drops them before the next call on the same thread. Keeping that
// storage on the thread that dropped it takes the allocator off the common path. Only
// storage is kept: each object is still constructed and destroyed (and so counted by its
// LiveCounter) exactly as before. Storage given back on one thread may be taken on
// another; each thread keeps at most a few blocks and buffers, freed when it ends.

// Blocks of one object type, of `size` bytes each (operator new / delete of AParcel and
// AStatus). Throws std::bad_alloc like ::operator new.
void* takeParcelBlock(std::size_t size);
void giveParcelBlock(void* block, std::size_t size) noexcept;
void* takeStatusBlock(std::size_t size);
void giveStatusBlock(void* block, std::size_t size) noexcept;

// A data buffer (a parcel's, a connection's frames): takeSpareBuffer moves a kept buffer
// into *buffer (which should hold no storage), contents as its last user left them, or
// leaves *buffer alone when none is kept. Up to kMaxSpareBufferCapacity (`atLeast` at
// most that) it is one the calling thread kept, of any capacity; above, the smallest the
// process keeps of at least `atLeast` bytes. giveSpareBuffer keeps `buffer` (leaving it
// without storage) or frees it: a small one on this thread, a large one for the process.
void takeSpareBuffer(ByteBuffer* buffer, std::size_t atLeast = 0) noexcept;
void giveSpareBuffer(ByteBuffer& buffer) noexcept;

// Largest buffer capacity a thread keeps.
constexpr std::size_t kMaxSpareBufferCapacity = 64 * 1024;

// Large buffers (above kMaxSpareBufferCapacity: a large parcel's, a frame's) are kept for
// the whole process, so that a steady exchange of large calls neither allocates nor
// faults in fresh pages on every call, whichever threads make it. Kept are at most
// kMaxKeptLargeBuffers of them and kMaxKeptLargeBufferBytes together (what does not fit
// is freed at once); one unused for kKeptLargeBufferIdleMs is freed, so an idle process
// holds none. They are bounded by what was written or received into them: a buffer
// grows only with bytes that arrived or were written.
constexpr std::size_t kMaxKeptLargeBuffers = 16;
constexpr std::size_t kMaxKeptLargeBufferBytes = 16 * 1024 * 1024;
constexpr int kKeptLargeBufferIdleMs = 1000;

// Frees the large buffers unused for kKeptLargeBufferIdleMs. Any thread; the transport's
// looper calls it (also take and give do).
void releaseIdleBuffers() noexcept;
// Milliseconds until the next kept large buffer becomes idle (0: one is), -1 when none is
// kept: how long the looper may sleep before releaseIdleBuffers has work.
int msUntilIdleBuffer() noexcept;
// The large buffers' bytes kept now, for tests.
std::size_t keptLargeBufferBytes() noexcept;

}  // namespace binder_host
