// The other process of the transport tests: publishes its singleton under the name given
// as its argument and serves until its standard input closes (the test process closing
// its end, or dying).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "test_binder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SERVICE-NAME\n", argv[0]);
        return 2;
    }
    AIBinder* object = transport_test::singleton();
    const binder_exception_t published = AServiceManager_addService(object, argv[1]);
    AIBinder_decStrong(object);
    if (published != EX_NONE) {
        std::fprintf(stderr, "transport_peer: addService(%s) failed: %d\n", argv[1], published);
        return 1;
    }
    ABinderProcess_startThreadPool();
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::exit(0);
}
