#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace orvek_fuzz {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

int lowestFreeDescriptor() {
    const int probe = ::dup(STDIN_FILENO);
    require(probe >= 0, "dup");
    ::close(probe);
    return probe;
}

}  // namespace orvek_fuzz
