// Clang thread-safety attributes behind short macros, and the one annotated mutex the host
// platform locks. libstdc++'s std::mutex carries no capability attribute, so guarding a
// member with it would not be checked; this wrapper is what makes -Wthread-safety see the
// locking. Other compilers see plain std::mutex.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define BINDER_HOST_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BINDER_HOST_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) BINDER_HOST_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY BINDER_HOST_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) BINDER_HOST_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) BINDER_HOST_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) BINDER_HOST_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) BINDER_HOST_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) BINDER_HOST_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) BINDER_HOST_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) BINDER_HOST_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) BINDER_HOST_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) BINDER_HOST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace binder_host {

// A std::mutex the analysis knows about. Constant-initialised, so it can guard globals that
// are used before dynamic initialisation has run. BasicLockable: works with
// std::condition_variable_any.
class CAPABILITY("mutex") Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for the rest of the scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// A std::shared_mutex the analysis knows about: many readers or one writer. For state read
// on every call of a path that is rarely changed (the trace's monitors).
class CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a SharedMutex alone for the rest of the scope.
class SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~WriterLock() RELEASE() { mutex_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& mutex_;
};

// Holds a SharedMutex shared with other readers for the rest of the scope.
class SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
        mutex_.lock_shared();
    }
    ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

}  // namespace binder_host
