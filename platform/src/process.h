// The process's binder thread pool.
#pragma once

#include <cstdint>

namespace binder_host {

bool setThreadPoolMaxThreadCount(uint32_t numThreads);
void startThreadPool();
void joinThreadPool();

}  // namespace binder_host
