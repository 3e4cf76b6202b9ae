// The allocators the fuzz targets hand to AParcel_readString and AParcel_readByteArray:
// they size the caller's string or vector, which then owns what is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvek_fuzz {

// `data` is a std::string; it is asked for the terminator too. A null string leaves it empty.
inline bool allocateString(void* data, int32_t length, char** buffer) {
    auto* out = static_cast<std::string*>(data);
    if (length < 0) return true;
    out->resize(static_cast<size_t>(length));
    *buffer = out->data();
    return true;
}

// `data` is a std::vector<uint8_t>. A null array leaves it empty.
inline bool allocateBytes(void* data, int32_t length, int8_t** buffer) {
    auto* out = static_cast<std::vector<uint8_t>*>(data);
    if (length < 0) return true;
    out->resize(static_cast<size_t>(length));
    *buffer = reinterpret_cast<int8_t*>(out->data());
    return true;
}

}  // namespace orvek_fuzz
