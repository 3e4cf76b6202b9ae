// Starting a thread without exceptions.
#pragma once

namespace binder_host::ipc {

// Starts a detached thread that runs run(argument). False when the system cannot make one
// (thread or memory limits): nothing runs and the caller keeps `argument`. Any thread.
bool startDetachedThread(void (*run)(void*), void* argument);

}  // namespace binder_host::ipc
