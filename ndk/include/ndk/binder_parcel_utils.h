// Moving the library's value types into and out of parcels: strings and byte vectors as
// raw bytes with a signed 32-bit count, bools, int32 values and int32-backed enums. Every
// helper returns the platform's status unchanged. The functions keep no state; a parcel
// and a target are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace ndk {

namespace internal {

template <typename T, bool = std::is_enum_v<T>>
struct IsInt32Enum : std::false_type {};
template <typename T>
struct IsInt32Enum<T, true> : std::is_same<std::underlying_type_t<T>, int32_t> {};

// The vector a vector allocator for element type T fills. Byte vectors are
// std::vector<uint8_t> throughout; the platform's byte-array calls see their storage as
// signed bytes, which share the layout.
template <typename T>
struct AllocatorVector {
    using type = std::vector<T>;
};
template <>
struct AllocatorVector<int8_t> {
    using type = std::vector<uint8_t>;
};

}  // namespace internal

// Writes `value` with the platform call of its type. The general form takes an enum whose
// underlying type is int32_t and writes its value as an int32; std::string, byte vectors,
// bool and int32_t have their own forms below.
template <typename T>
binder_status_t AParcel_writeData(AParcel* parcel, const T& value);

// Reads straight into `*value`, with the platform call of its type. The target keeps
// whatever the platform left in it when the read fails.
binder_status_t AParcel_readValue(const AParcel* parcel, std::string* value);
binder_status_t AParcel_readValue(const AParcel* parcel, std::vector<uint8_t>* value);
binder_status_t AParcel_readValue(const AParcel* parcel, bool* value);
binder_status_t AParcel_readValue(const AParcel* parcel, int32_t* value);
template <typename T, typename = std::enable_if_t<internal::IsInt32Enum<T>::value>>
binder_status_t AParcel_readValue(const AParcel* parcel, T* value);

// The string reader's allocator. `stringData` is the target std::string; `length` counts
// the terminator, so a string of n bytes arrives as n + 1. Refuses (false) zero and
// negative lengths, a null string included, and then leaves the target untouched.
bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer);

// The array reader's allocator. `vectorData` is the target vector, for int8_t the
// library's byte vector std::vector<uint8_t>. Resizes it to `length` elements (an empty
// vector for 0) and hands out its storage; refuses negative lengths, a null array
// included, and then leaves the target untouched.
template <typename T>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer);

// ---------------------------------------------------------------------------------------
// Implementation details
// ---------------------------------------------------------------------------------------

template <typename T>
binder_status_t AParcel_writeData(AParcel* parcel, const T& value) {
    static_assert(internal::IsInt32Enum<T>::value,
                  "no parcel form for this type: std::string, std::vector<uint8_t>, bool, "
                  "int32_t and int32-backed enums have one");
    return AParcel_writeInt32(parcel, static_cast<int32_t>(value));
}

template <>
inline binder_status_t AParcel_writeData<std::string>(AParcel* parcel, const std::string& value) {
    // data() of a string is never null, so an empty string is sent as empty, not null.
    return AParcel_writeString(parcel, value.data(), static_cast<int32_t>(value.size()));
}

template <>
inline binder_status_t AParcel_writeData<std::vector<uint8_t>>(AParcel* parcel,
                                                               const std::vector<uint8_t>& value) {
    // An empty vector may give a null data(); the count 0 still makes it an empty array.
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(value.data()),
                                  static_cast<int32_t>(value.size()));
}

template <>
inline binder_status_t AParcel_writeData<bool>(AParcel* parcel, const bool& value) {
    return AParcel_writeBool(parcel, value);
}

template <>
inline binder_status_t AParcel_writeData<int32_t>(AParcel* parcel, const int32_t& value) {
    return AParcel_writeInt32(parcel, value);
}

inline binder_status_t AParcel_readValue(const AParcel* parcel, std::string* value) {
    return AParcel_readString(parcel, value, AParcel_stdStringAllocator);
}

inline binder_status_t AParcel_readValue(const AParcel* parcel, std::vector<uint8_t>* value) {
    return AParcel_readByteArray(parcel, value, AParcel_stdVectorAllocator<int8_t>);
}

inline binder_status_t AParcel_readValue(const AParcel* parcel, bool* value) {
    return AParcel_readBool(parcel, value);
}

inline binder_status_t AParcel_readValue(const AParcel* parcel, int32_t* value) {
    return AParcel_readInt32(parcel, value);
}

template <typename T, typename>
binder_status_t AParcel_readValue(const AParcel* parcel, T* value) {
    return AParcel_readInt32(parcel, reinterpret_cast<int32_t*>(value));
}

inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    if (length <= 0) {
        return false;
    }
    auto* target = static_cast<std::string*>(stringData);
    target->resize(static_cast<std::string::size_type>(length) - 1);
    // The platform writes length - 1 bytes and the terminator, which lands on the
    // string's own terminating NUL.
    *buffer = target->data();
    return true;
}

template <typename T>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    if (length < 0) {
        return false;
    }
    using Vector = typename internal::AllocatorVector<T>::type;
    static_assert(sizeof(typename Vector::value_type) == sizeof(T), "element layouts differ");
    auto* target = static_cast<Vector*>(vectorData);
    target->resize(static_cast<typename Vector::size_type>(length));
    *outBuffer = reinterpret_cast<T*>(target->data());
    return true;
}

}  // namespace ndk
