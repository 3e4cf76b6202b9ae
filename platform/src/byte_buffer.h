// A growable byte buffer whose growth leaves the new bytes uninitialised.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binder_host {

// Owns its storage (malloc'd). Not thread-safe: one thread at a time. A moved-from buffer
// is empty (no storage). What carries frames and parcels writes every byte it claims, so
// zero-filling grown storage (as std::vector::resize does) would only touch each page
// twice. Running out of memory throws std::bad_alloc, as a vector's growth does, which the
// C API's entry points turn into STATUS_NO_MEMORY.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    // The bytes in use (set by resize, append and clear); capacity() is the storage.
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // At least `capacity` bytes of storage, the first `keep` bytes of the old storage
    // preserved (size() drops to `keep` if it was larger); the rest holds no particular
    // value. Storage already large enough is left as it is.
    void reserve(std::size_t capacity, std::size_t keep);
    // size() becomes n; bytes past the old size hold no particular value.
    void resize(std::size_t n) { reserve(n, size_), size_ = n; }
    void append(const void* bytes, std::size_t n);
    void clear() { size_ = 0; }
    // Frees the storage.
    void reset();
    void swap(ByteBuffer& other) noexcept;

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace binder_host
