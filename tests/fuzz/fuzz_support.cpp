/*
 * Implements the checks the fuzz targets share: require() aborts the process, and the two
 * descriptor helpers report their own failed preconditions through it.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"

namespace orvek_fuzz {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

int lowestFreeDescriptor() {
    // dup() takes the lowest free number, so the probe is the answer; standard input must stay
    // open.
    const int probe = ::dup(STDIN_FILENO);
    require(probe >= 0, "dup");
    ::close(probe);
    return probe;
}

bool sendAttaching(int socket, const uint8_t* bytes, size_t size, int fd, int copies) {
    require(copies >= 0 && copies <= kMaxAttached, "at most kMaxAttached descriptors");
    iovec data{const_cast<uint8_t*>(bytes), size};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxAttached)];
    // On a stream socket descriptors travel with at least one byte, so an empty stream sends none.
    if (copies > 0 && size > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * copies);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // This length leaves out the trailing padding that msg_controllen counts.
        c->cmsg_len = CMSG_LEN(sizeof(int) * copies);
        for (int i = 0; i < copies; ++i) {
            std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof(int));
        }
    }
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

}  // namespace orvek_fuzz
