#include "socket/detached_thread.h"

#include <pthread.h>

#include <new>

namespace binder_host::ipc {
namespace {

struct Start {
    void (*run)(void*);
    void* argument;
};

void* trampoline(void* start) {
    const Start copy = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    copy.run(copy.argument);
    return nullptr;
}

}  // namespace

bool startDetachedThread(void (*run)(void*), void* argument) {
    // pthread_create reports a missing thread as an error code, where std::thread would
    // throw on the calling thread (the looper, which must not die of a peer's demand).
    auto* start = new (std::nothrow) Start{run, argument};
    if (start == nullptr) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, trampoline, start);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete start;
        return false;
    }
    return true;
}

}  // namespace binder_host::ipc
