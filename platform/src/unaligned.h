// Loads and stores of plain values at any byte offset of a parcel's or a frame's buffer,
// in this machine's byte order (the wire form's): memcpy, because the offsets a peer's bytes
// imply need not be aligned for the type.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace binder_host {

template <typename T>
T loadUnaligned(const uint8_t* at) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
void storeUnaligned(uint8_t* at, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(at, &value, sizeof value);
}

}  // namespace binder_host
