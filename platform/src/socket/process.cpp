// The process's binder thread pool: the socket transport's serving threads
// (socket/serving_pool.h). They start by themselves when the process first publishes a
// binder or talks to another process; starting the pool only makes that happen at once.
#include "process.h"

#include "socket/serving_pool.h"
#include "socket/transport.h"

namespace binder_host {

// Bounds the serving threads kept idle once their connection has closed; a connection
// never waits for a thread, so no bound can deadlock a nested call.
bool setThreadPoolMaxThreadCount(uint32_t numThreads) {
    ipc::Transport::instance().pool().setMaxIdleThreads(numThreads);
    return true;
}

void startThreadPool() { ipc::Transport::instance().start(); }

// Serves incoming calls on this thread until the process ends; returns at once when the
// transport cannot start (an unusable binder directory).
void joinThreadPool() {
    ipc::Transport& transport = ipc::Transport::instance();
    if (transport.start() != STATUS_OK) return;
    transport.pool().join();
}

}  // namespace binder_host
