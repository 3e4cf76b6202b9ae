// Per-thread spare storage for what every transaction makes and drops again: the parcel
// and status objects the C API hands out, and the parcels' data buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// A parcel's data buffer: takeSpareBuffer swaps a buffer this thread kept into *buffer
// (which should be empty), contents as its last parcel left them, or leaves *buffer
// alone when it kept none; giveSpareBuffer keeps `buffer` (leaving it empty) unless it is
// too large or the thread keeps enough already.
void takeSpareBuffer(std::vector<uint8_t>* buffer) noexcept;
void giveSpareBuffer(std::vector<uint8_t>& buffer) noexcept;

// Largest buffer capacity a thread keeps.
constexpr std::size_t kMaxSpareBufferCapacity = 64 * 1024;

}  // namespace binder_host
