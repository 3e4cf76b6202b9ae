// The other process of the transport tests: publishes its singleton under the name given
// as its argument and serves until its standard input closes (the test process closing
// its end, or dying). Options after the name lower a resource limit once serving has
// started, leaving the given room above what the process uses then; 'R' on standard
// output says they hold:
//   --nofile-room=N    descriptors (RLIMIT_NOFILE)
//   --nofile-limit=N   descriptors, to N whatever the process uses (the shares of it that
//                      the transport's pools take are then known)
//   --as-room-mb=N     address space (RLIMIT_AS), which thread stacks take from
//   --data-room-mb=N   data (RLIMIT_DATA), which the heap takes from
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "test_binder.h"

namespace {

rlim_t openDescriptors() {
    rlim_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// A field of /proc/self/status in bytes ("VmSize", "VmData").
rlim_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
    }
    return 0;
}

bool lower(int resource, rlim_t value) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0) return false;
    limit.rlim_cur = value;
    return ::setrlimit(resource, &limit) == 0;
}

bool applyOption(const char* option) {
    const auto number = [&](const char* name) -> long long {
        const size_t length = std::strlen(name);
        return std::strncmp(option, name, length) == 0 ? std::atoll(option + length) : -1;
    };
    constexpr rlim_t kMiB = 1024 * 1024;
    if (long long n = number("--nofile-room="); n >= 0) {
        return lower(RLIMIT_NOFILE, openDescriptors() + static_cast<rlim_t>(n));
    }
    if (long long n = number("--nofile-limit="); n >= 0) {
        return lower(RLIMIT_NOFILE, static_cast<rlim_t>(n));
    }
    if (long long n = number("--as-room-mb="); n >= 0) {
        return lower(RLIMIT_AS, statusBytes("VmSize") + static_cast<rlim_t>(n) * kMiB);
    }
    if (long long n = number("--data-room-mb="); n >= 0) {
        return lower(RLIMIT_DATA, statusBytes("VmData") + static_cast<rlim_t>(n) * kMiB);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // One malloc arena for every thread: a thread's first allocation would otherwise reserve
    // an arena of its own (64 MiB of address space), at a moment of its choosing, and could
    // take the room --as-room-mb leaves for thread stacks between its reading and its limit.
    ::mallopt(M_ARENA_MAX, 1);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE-NAME [OPTION...]\n", argv[0]);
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
    for (int i = 2; i < argc; ++i) {
        if (!applyOption(argv[i])) {
            std::fprintf(stderr, "transport_peer: cannot apply %s\n", argv[i]);
            return 2;
        }
    }
    // Tells the test process that the limits hold from now on.
    if (argc > 2 && ::write(STDOUT_FILENO, "R", 1) != 1) return 2;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::exit(0);
}
