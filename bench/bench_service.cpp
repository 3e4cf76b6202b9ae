// The service of the cross-process benchmarks: publishes an EchoNfc (the library's stub)
// and a binder of the raw floor's class, their instance names followed by SUFFIX, then
// serves them on the platform's thread pool until its parent ends or stops it. With CPU,
// every thread of it runs on that CPU alone (-1: not pinned).
//   orvek_bench_service [SUFFIX [CPU]]   (BINDER_HOST_DIR names the registry's folder)
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_config.h"
#include "busy_poll.h"
#include "echo_service.h"
#include "raw_service.h"

int main(int argc, char** argv) {
    using namespace orvek_bench;
    const std::string suffix = argc > 1 ? argv[1] : "";
    const std::string library = kLibraryInstance + suffix;
    const std::string rawName = kRawInstance + suffix;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Before any thread of the platform starts: they inherit it.
    if (argc > 2) pinThisThread(std::atoi(argv[2]));
    // One binder thread for each client thread of the widest run, so that concurrency is
    // limited by the stack and not by the pool.
    ABinderProcess_setThreadPoolMaxThreadCount(2 * kMaxClientThreads);

    std::shared_ptr<EchoNfc> service = ndk::SharedRefBase::newShared<EchoNfc>();
    ndk::SpAIBinder binder = service->asBinder();
    if (AServiceManager_addService(binder.rawHandle(), library.c_str()) != EX_NONE) {
        std::fprintf(stderr, "orvek_bench_service: cannot publish %s\n", library.c_str());
        return 1;
    }
    ndk::SpAIBinder raw(AIBinder_new(rawNfcClass(), nullptr));
    if (AServiceManager_addService(raw.rawHandle(), rawName.c_str()) != EX_NONE) {
        std::fprintf(stderr, "orvek_bench_service: cannot publish %s\n", rawName.c_str());
        return 1;
    }
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    // The pool's threads serve on; only the parent's SIGTERM ends this process.
    for (;;) pause();
}
