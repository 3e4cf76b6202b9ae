// Runs a call that may never return (a stopped or hung service) on a thread of its own and
// waits for it at most a bound: the host platform's C API, like the device's, has no
// timeout of its own. Shared by nfcctl and the sample's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvek::nfc_sample {

// True when `call` returned within `bound`. Otherwise the call goes on on its detached
// thread; everything it uses must outlive the process (the caller ends it soon, without
// static destructors, which must not run under that thread: nfcctl with quick_exit, the
// tests with abort) and *abandoned is set. Any thread may call it.
inline bool runBounded(std::chrono::milliseconds bound, std::function<void()> call,
                       bool* abandoned) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;  // guarded by mutex
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call)] {
        call();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->done.wait_for(lock, bound, [&] { return shared->finished; })) return true;
    *abandoned = true;
    return false;
}

}  // namespace orvek::nfc_sample
