#include "byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace binder_host {

ByteBuffer::~ByteBuffer() { std::free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        swap(other);
    }
    return *this;
}

void ByteBuffer::reserve(std::size_t capacity, std::size_t keep) {
    if (capacity <= capacity_) return;
    keep = std::min(keep, capacity_);
    void* grown;
    if (keep == 0) {
        // Nothing to carry over: a fresh block, so that realloc copies no stale bytes.
        grown = std::malloc(capacity);
        if (grown == nullptr) throw std::bad_alloc();
        std::free(data_);
    } else {
        grown = std::realloc(data_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
    }
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    size_ = std::min(size_, keep);
}

void ByteBuffer::append(const void* bytes, std::size_t n) {
    if (n == 0) return;
    const std::size_t end = size_ + n;
    if (end > capacity_) reserve(std::max(end, 2 * capacity_), size_);
    std::memcpy(data_ + size_, bytes, n);
    size_ = end;
}

void ByteBuffer::reset() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void ByteBuffer::swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

}  // namespace binder_host
