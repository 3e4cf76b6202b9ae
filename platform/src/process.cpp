// Within one process every transaction runs on its caller's thread, so there is no pool
// to size, start or join: these calls succeed and return at once.
#include "process.h"

namespace binder_host {

bool setThreadPoolMaxThreadCount(uint32_t /*numThreads*/) { return true; }
void startThreadPool() {}
void joinThreadPool() {}

}  // namespace binder_host
