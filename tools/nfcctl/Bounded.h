// Runs the calls of a command that may never return (a stopped or hung service), each
// waited for at most a bound: the host platform's C API, like the device's, has no timeout
// of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvek::nfc_sample {

// One thread that runs the calls of a command one after the other, each waited for at
// most its bound, so that every call of the command goes out on the same thread (one
// connection to the service, as a plain client would have). Once a call did not return in
// time the worker is stuck in it and takes nothing more: the caller ends the process.
// Made once, never destroyed (its thread may be stuck at exit); any thread may call run.
class BoundedWorker {
public:
    static BoundedWorker& instance() {
        static BoundedWorker* const worker = new BoundedWorker;
        return *worker;
    }

    // True when `call` ran to its end within `bound`; false when it did not (or the worker
    // is stuck in an earlier call). The worker holds its own copy of `call`, so what it
    // captured by value outlives a call that did not return in time.
    bool run(std::chrono::milliseconds bound, std::function<void()> call) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stuck_) return false;
        task_ = std::make_shared<std::function<void()>>(std::move(call));
        const uint64_t mine = ++posted_;
        changed_.notify_all();
        if (changed_.wait_for(lock, bound, [&] { return finished_ == mine; })) return true;
        stuck_ = true;
        return false;
    }

private:
    BoundedWorker() {
        std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (true) {
                changed_.wait(lock, [&] { return task_ != nullptr; });
                const std::shared_ptr<std::function<void()>> call = std::move(task_);
                task_ = nullptr;
                const uint64_t number = posted_;
                lock.unlock();
                (*call)();
                lock.lock();
                finished_ = number;
                changed_.notify_all();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<std::function<void()>> task_;  // guarded by mutex_
    uint64_t posted_ = 0;                          // guarded by mutex_
    uint64_t finished_ = 0;                        // guarded by mutex_
    bool stuck_ = false;                           // guarded by mutex_
};

}  // namespace orvek::nfc_sample
