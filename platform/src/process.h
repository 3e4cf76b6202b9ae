// The process's binder thread pool: what the core's entry points call. The socket
// transport defines it (socket/process.cpp, over its serving threads), so the core needs
// no transport header.
#pragma once

#include <cstdint>

namespace binder_host {

bool setThreadPoolMaxThreadCount(uint32_t numThreads);
void startThreadPool();
void joinThreadPool();

}  // namespace binder_host
