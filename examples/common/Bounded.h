// Runs calls that may never return (a stopped or hung service), each waited for at most a
// bound: the host platform's C API, like the device's, has no timeout of its own. Shared by
// nfcctl and the sample's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvek::nfc_sample {

// One call and its end, shared by the thread that runs it and the one that waits for it, so
// that a call still running when its waiter gives up keeps what it captured by value (the
// waiter's process ends soon after, without static destructors, which must not run under
// that thread: nfcctl with quick_exit, the tests with abort). Any thread.
class BoundedCall {
public:
    explicit BoundedCall(std::function<void()> call) : call_(std::move(call)) {}

    // On the thread that runs it.
    void run() {
        call_();
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }
    // True when the call ended within `bound`.
    bool waitFor(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, bound, [&] { return finished_; });
    }

private:
    const std::function<void()> call_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;  // guarded by mutex_
};

// True when `call` returned within `bound`. Otherwise the call goes on on its own detached
// thread and *abandoned is set. Any thread may call it.
inline bool runBounded(std::chrono::milliseconds bound, std::function<void()> call,
                       bool* abandoned) {
    auto shared = std::make_shared<BoundedCall>(std::move(call));
    std::thread([shared] { shared->run(); }).detach();
    if (shared->waitFor(bound)) return true;
    *abandoned = true;
    return false;
}

// One thread that runs calls one after the other, each waited for at most its bound, so that
// every call of a command goes out on the same thread (one connection to the service, as a
// plain client would have). Once a call did not return in time the worker is stuck in it
// and takes nothing more: the caller ends the process. Made once, never destroyed (its
// thread may be stuck at exit); any thread may call run.
class BoundedWorker {
public:
    static BoundedWorker& instance() {
        static BoundedWorker* const worker = new BoundedWorker;
        return *worker;
    }

    // True when `call` ran to its end within `bound`; false when it did not, or the worker
    // is stuck in an earlier call.
    bool run(std::chrono::milliseconds bound, std::function<void()> call) {
        // One caller at a time: the worker takes one call, and a caller after a stuck one
        // must see it stuck.
        std::lock_guard<std::mutex> one(caller_);
        auto shared = std::make_shared<BoundedCall>(std::move(call));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stuck_) return false;
            next_ = shared;
            posted_.notify_all();
        }
        if (shared->waitFor(bound)) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        stuck_ = true;
        return false;
    }

private:
    BoundedWorker() {
        std::thread([this] {
            while (true) {
                std::shared_ptr<BoundedCall> call;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    posted_.wait(lock, [&] { return next_ != nullptr; });
                    call = std::move(next_);
                    next_ = nullptr;
                }
                call->run();
            }
        }).detach();
    }

    std::mutex caller_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::shared_ptr<BoundedCall> next_;  // guarded by mutex_
    bool stuck_ = false;                 // guarded by mutex_
};

}  // namespace orvek::nfc_sample
