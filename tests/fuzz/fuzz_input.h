// What every fuzz target shares: reading its input as little fields, and its checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvek_fuzz {

// Reads a fuzzer's input as a sequence of little fields. Past the end every field reads as
// zero and byte runs are cut short, so any input, truncated anywhere, is still one run.
// Borrows the input for its own life. One thread.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ == size_; }
    size_t remaining() const { return size_ - offset_; }

    template <typename T>
    T take() {
        T value{};
        const size_t n = std::min(sizeof value, remaining());
        std::memcpy(&value, data_ + offset_, n);
        offset_ += n;
        return value;
    }

    // Up to `count` bytes, borrowed from the input; *taken says how many there were.
    const uint8_t* bytes(size_t count, size_t* taken) {
        *taken = std::min(count, remaining());
        const uint8_t* at = data_ + offset_;
        offset_ += *taken;
        return at;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// A property every input must keep; its failure is a finding (libFuzzer keeps the input).
void require(bool holds, const char* what);

// The lowest descriptor number free now: an iteration that leaks a descriptor moves it.
int lowestFreeDescriptor();

// The most descriptors sendAttaching() attaches.
inline constexpr int kMaxAttached = 3;
// One sendmsg() of the bytes, with `copies` (0 to kMaxAttached) of `fd` attached to them
// when there are any; whether all of them went.
bool sendAttaching(int socket, const uint8_t* bytes, size_t size, int fd, int copies);

}  // namespace orvek_fuzz
