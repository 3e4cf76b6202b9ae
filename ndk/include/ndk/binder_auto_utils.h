// Holders of the platform's binder handles: a copyable strong binder reference and the
// unique owners of a status, a parcel and a weak binder reference.
//
// None of the holders is synchronised. One holder is changed by one thread at a time;
// reading it (rawHandle(), copying from it) may run on several threads at once as long
// as nobody changes it meanwhile.
#pragma once

// Also defines the C library's own identification macros (__GLIBC__, __BIONIC__).
#include <stdlib.h>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace ndk {

namespace internal {

// Ends the process through libc's __assert with `message`, reporting `file` and `line`.
// Only for broken ownership rules that leave no safe way to go on.
[[noreturn]] void fatalCheckFailed(const char* file, int line, const char* message);

// A holder that is the only owner of one handle and frees it with Release. Release
// accepts null and is called on every release, empty or not.
template <typename T, void (*Release)(T*)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    // Takes ownership of `handle`.
    explicit UniqueHandle(T* handle) : held(handle) {}
    // Moves never fail (a container of holders may rely on it); the source is left empty.
    UniqueHandle(UniqueHandle&& other) noexcept { replace(other.detach()); }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        replace(other.detach());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Release(held); }

    // Borrowed until the holder changes.
    T* rawHandle() const { return held; }
    // For a platform call that stores a new handle, owned by the holder from then on.
    // Use on an empty holder only: whatever it held would be lost, not released.
    T** outParam() { return &held; }
    // Releases the held handle (null included) and takes ownership of `handle`. Passing
    // the very handle already held releases it and keeps a dangling pointer.
    void replace(T* handle = nullptr) {
        Release(held);
        held = handle;
    }
    // Gives up ownership without releasing; the holder is empty afterwards.
    [[nodiscard]] T* detach() {
        T* handle = held;
        held = nullptr;
        return handle;
    }

private:
    T* held = nullptr;
};

}  // namespace internal

// One strong reference to a binder, or nothing. Each copy takes its own reference
// through the platform; an emptied holder holds null and owns nothing. Copying from
// one holder on several threads at once is fine; changing one holder while another
// thread uses it is caught, when the change lands during a release, as the fatal
// "Race detected.".
class SpAIBinder {
public:
    SpAIBinder() = default;
    // Adopts the strong reference the caller holds on `binder`; no platform call.
    explicit SpAIBinder(AIBinder* binder) : held(binder) {}
    SpAIBinder(const SpAIBinder& other) { *this = other; }
    // There are deliberately no move operations: a temporary is copied (one
    // AIBinder_incStrong) and then released by its own destruction.
    SpAIBinder& operator=(const SpAIBinder& other);
    ~SpAIBinder() { replace(nullptr); }

    // Borrowed until the holder changes.
    AIBinder* rawHandle() const { return held; }
    // For a platform call that stores a new strong reference (AParcel_readStrongBinder).
    // Use on an empty holder only.
    AIBinder** outParam() { return &held; }
    // Releases the held reference and adopts `binder` without counting it again.
    void replace(AIBinder* binder = nullptr);

private:
    // A fresh load from memory each time: the race check compares two of them around
    // AIBinder_decStrong and must not be handed a value kept from the first.
    AIBinder* loadHeld() const { return *static_cast<AIBinder* const volatile*>(&held); }

    AIBinder* held = nullptr;
};

// The only owner of one AStatus, or of nothing (null). Release: AStatus_delete.
class OwnedAStatus : public internal::UniqueHandle<AStatus, AStatus_delete> {
public:
    using UniqueHandle::UniqueHandle;
};

// The only owner of one AParcel, or of nothing (null). Release: AParcel_delete.
class OwnedAParcel : public internal::UniqueHandle<AParcel, AParcel_delete> {
public:
    using UniqueHandle::UniqueHandle;
};

// The only owner of one weak binder reference, or of nothing (null). Release:
// AIBinder_Weak_delete.
class WpAIBinder : public internal::UniqueHandle<AIBinder_Weak, AIBinder_Weak_delete> {
public:
    using UniqueHandle::UniqueHandle;
};

// ---------------------------------------------------------------------------------------
// Implementation details
// ---------------------------------------------------------------------------------------

inline SpAIBinder& SpAIBinder::operator=(const SpAIBinder& other) {
    if (this != &other) {
        // Counted even for null, so that every copy makes exactly one platform call.
        AIBinder_incStrong(other.rawHandle());
        replace(other.rawHandle());
    }
    return *this;
}

inline void SpAIBinder::replace(AIBinder* binder) {
    AIBinder* const old = loadHeld();
    if (old != nullptr) {
        AIBinder_decStrong(old);
    }
    if (loadHeld() != old) {
        internal::fatalCheckFailed(__FILE__, __LINE__, "Race detected.");
    }
    held = binder;
}

}  // namespace ndk

// The device's libc and the host's both provide __assert, with other parameter orders,
// and the host's header declares it only in some configurations. Declared here, once,
// exactly as each libc defines it.
extern "C" {
#if defined(__BIONIC__)
void __assert(const char* file, int line, const char* message) __attribute__((__noreturn__));
#elif defined(__GLIBC__)
void __assert(const char* assertion, const char* file, int line) noexcept
        __attribute__((__noreturn__));
#else
#error "ndk/binder_auto_utils.h: no __assert known for this C library"
#endif
}

namespace ndk::internal {

[[noreturn]] inline void fatalCheckFailed(const char* file, int line, const char* message) {
#if defined(__BIONIC__)
    ::__assert(file, line, message);
#else
    ::__assert(message, file, line);
#endif
}

}  // namespace ndk::internal
