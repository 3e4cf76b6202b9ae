// The peer of the raw socket floors: one thread per inherited connection (descriptors 3 to
// 3 + count - 1), each echoing every byte it reads. Blocking ("block", the default): one
// blocking read and one write, the least a request-reply over a socket can cost. With
// "poll": reads that do not block, repeated until bytes arrive (busy_poll.h's wait:
// yielding after 50 µs, blocking after 1 ms without a request), the least polling a socket
// can cost. Pinned to CPU when one is given (-1: not pinned), as the shared-memory floor
// is (busy_poll.h). With BYTES, each connection reads whole messages of BYTES before it
// writes one back, as a service reads a whole frame before it answers: a message larger
// than the socket's buffers cannot be echoed as it comes (both sides would block writing).
//   orvek_bench_socket_echo COUNT [block|poll [CPU [BYTES]]]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "busy_poll.h"

namespace {

// One read: blocking, or polled first.
ssize_t readSome(int fd, char* buffer, size_t size, bool poll) {
    if (poll) {
        ssize_t n = -1;
        const bool answered = orvek_bench::spinUntil(
                [&] {
                    n = recv(fd, buffer, size, MSG_DONTWAIT);
                    return !(n < 0 && (errno == EAGAIN || errno == EINTR));
                },
                orvek_bench::kEchoIdleSpin);
        if (answered) return n;
    }
    ssize_t n;
    do {
        n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// A whole message of `size` bytes into `buffer`; false at end of file or on an error.
bool readMessage(int fd, char* buffer, size_t size, bool poll) {
    for (size_t done = 0; done < size;) {
        ssize_t n = readSome(fd, buffer + done, size - done, poll);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void echo(int fd, bool poll, size_t message) {
    std::vector<char> buffer(message > 0 ? message : 1 << 16);
    for (;;) {
        ssize_t n;
        if (message > 0) {
            n = readMessage(fd, buffer.data(), message, poll) ? static_cast<ssize_t>(message) : 0;
        } else {
            n = readSome(fd, buffer.data(), buffer.size(), poll);
        }
        if (n <= 0) return;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(fd, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            done += w;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int count = argc > 1 ? std::atoi(argv[1]) : 1;
    const bool poll = argc > 2 && std::strcmp(argv[2], "poll") == 0;
    const size_t message = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
    // Before the threads start: they inherit it.
    if (argc > 3) orvek_bench::pinThisThread(std::atoi(argv[3]));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(echo, 3 + i, poll, message);
    for (std::thread& t : threads) t.join();
    return 0;
}
