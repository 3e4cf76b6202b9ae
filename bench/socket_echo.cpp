// The peer of the raw socket floor: one thread per inherited connection (descriptors 3 to
// 3 + count - 1), each echoing every byte it reads with one blocking read and one write,
// the least a request-reply over a socket can cost.
//   orvek_bench_socket_echo COUNT
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

void echo(int fd) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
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
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(echo, 3 + i);
    for (std::thread& t : threads) t.join();
    return 0;
}
