#include "socket/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace binder_host::ipc {

size_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<size_t>::max();
    }
    return static_cast<size_t>(limit.rlim_cur);
}

size_t withinDescriptorShare(size_t cap, size_t share) {
    // At least one, so that a process with a tiny limit still serves someone.
    return std::max<size_t>(1, std::min(cap, descriptorLimit() / share));
}

}  // namespace binder_host::ipc
