// The peer of the raw socket floors: one thread per inherited connection (descriptors 3 to
// 3 + count - 1), each echoing every byte it reads. Blocking: one blocking read and one
// write, the least a request-reply over a socket can cost. With "poll": reads that do not
// block, repeated until bytes arrive (busy_poll.h's wait: yielding after 50 µs, blocking
// after 1 ms without a request), the least polling a socket can cost; pinned to CPU when
// one is given, as the shared-memory floor is (busy_poll.h).
//   orvek_bench_socket_echo COUNT [poll [CPU]]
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

void echo(int fd, bool poll) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = readSome(fd, buffer.data(), buffer.size(), poll);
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
    // Before the threads start: they inherit it.
    if (poll && argc > 3) orvek_bench::pinThisThread(std::atoi(argv[3]));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(echo, 3 + i, poll);
    for (std::thread& t : threads) t.join();
    return 0;
}
