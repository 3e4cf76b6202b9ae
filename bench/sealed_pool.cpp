// Whether a pool of memfds prepared ahead makes sealed payloads cheaper than inline ones:
// a ping-pong of BYTES-byte messages between this process and a forked peer over a Unix
// socket pair, each side answering with a message of the same size, three ways in one run,
// their repetitions interleaved so that a shared machine's drift falls on all three:
//   inline  a 16-byte header and the payload through the socket, read whole by the peer
//           before it answers (as a service reads a whole frame);
//   fresh   the header through the socket, the payload in a memfd made for the message:
//           memfd_create, pwrite, four seals, passed with SCM_RIGHTS; the reader checks the
//           seals and the size and copies it out with one pread into a kept buffer;
//   pooled  the same, but the memfd is taken from a pool of at most kPoolDepth prepared
//           ahead (memfd_create, ftruncate to the size class, fallocate so its pages
//           exist) by a refill thread of each side; ftruncate down to the payload before
//           sealing. An empty pool sends that message inline (counted).
//   deferred  pooled, and the reader hands the memfd it read to its refill thread to
//           close: the last close frees the pages, which costs about what preparing
//           them did.
// Prints one Markdown row per size: the median round trip of each, the CPU time this
// side's refill thread spent per pooled round trip (preparing and closing), doubled for
// the peer's doing the same, and the pooled messages of this side that went inline
// (warm-up included).
//   orvek_bench_sealed_pool [ROUNDS [BYTES...]]
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
constexpr size_t kPoolDepth = 2;
constexpr size_t kClassUnit = 64 * 1024;

enum Mode : uint32_t { kInline = 0, kFresh = 1, kPooled = 2, kDeferred = 3 };
constexpr int kModes = 4;

struct Header {
    uint32_t mode;  // how this message's payload travels (kInline or a memfd)
    uint32_t length;
    uint64_t pad;
};

void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

bool readAll(int fd, void* into, size_t size) {
    auto* p = static_cast<char*>(into);
    for (size_t done = 0; done < size;) {
        const ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void writeAll(int fd, const void* from, size_t size) {
    auto* p = static_cast<const char*>(from);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("write");
        done += static_cast<size_t>(n);
    }
}

// The smallest size class (a multiple of 64 KiB, doubling) holding `length`.
size_t sizeClass(size_t length) {
    size_t c = kClassUnit;
    while (c < length) c *= 2;
    return c;
}

// Memfds prepared ahead by one refill thread: at most kPoolDepth, all of the class last
// asked for. take() never blocks on the refill's work, only on the short lock.
class Pool {
public:
    Pool() : refill_([this] { run(); }) {}
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        refill_.join();
        for (int fd : ready_) close(fd);
        for (int fd : retired_) close(fd);
    }
    // A prepared memfd of at least `length` bytes, or -1 when none is ready.
    int take(size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t wanted = sizeClass(length);
        if (wanted != class_) {
            for (int fd : ready_) close(fd);
            ready_.clear();
            class_ = wanted;
        }
        int fd = -1;
        if (!ready_.empty()) {
            fd = ready_.back();
            ready_.pop_back();
        }
        wake_.notify_one();
        return fd;
    }
    // A received memfd for the refill thread to close: the last close frees its pages,
    // which costs as much as preparing them did.
    void retire(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            retired_.push_back(fd);
        }
        wake_.notify_one();
    }
    double cpuSeconds() const { return cpu_.load() / 1e9; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] {
                return stopping_ || !retired_.empty() ||
                       (class_ != 0 && ready_.size() < kPoolDepth);
            });
            if (stopping_) return;
            if (!retired_.empty()) {
                std::vector<int> closing;
                closing.swap(retired_);
                lock.unlock();
                timespec a{}, b{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                for (int fd : closing) close(fd);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                cpu_ += (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
                lock.lock();
                continue;
            }
            if (class_ == 0 || ready_.size() >= kPoolDepth) continue;
            const size_t size = class_;
            lock.unlock();
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            const int fd = memfd_create("pool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
                fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0)
                die("prepare");
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            cpu_ += (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
            lock.lock();
            if (size == class_ && ready_.size() < kPoolDepth) {
                ready_.push_back(fd);
            } else {
                close(fd);
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> ready_;    // guarded by mutex_
    std::vector<int> retired_;  // guarded by mutex_
    size_t class_ = 0;          // guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
    std::atomic<long long> cpu_{0};
    std::thread refill_;
};

struct Side {
    int socket;
    std::vector<char> kept;  // where received payloads land, reused
    Pool* pool = nullptr;
    long inlineFallbacks = 0;
};

void sendMemfd(int socket, const Header& header, int memfd) {
    iovec io{const_cast<Header*>(&header), sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &memfd, sizeof memfd);
    if (sendmsg(socket, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof header))
        die("sendmsg");
}

void pwriteAll(int fd, const char* bytes, size_t length) {
    for (size_t done = 0; done < length;) {
        const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(done));
        if (n <= 0) die("pwrite");
        done += static_cast<size_t>(n);
    }
}

void send(Side* side, Mode mode, const char* bytes, size_t length) {
    int memfd = -1;
    if (mode == kFresh) {
        memfd = memfd_create("fresh", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (memfd < 0) die("memfd_create");
        pwriteAll(memfd, bytes, length);
    } else if (mode == kPooled || mode == kDeferred) {
        memfd = side->pool->take(length);
        if (memfd < 0) {
            ++side->inlineFallbacks;
        } else {
            pwriteAll(memfd, bytes, length);
            if (ftruncate(memfd, static_cast<off_t>(length)) != 0) die("ftruncate");
        }
    }
    Header header{memfd < 0 ? kInline : mode, static_cast<uint32_t>(length), 0};
    if (memfd < 0) {
        iovec io[2] = {{&header, sizeof header}, {const_cast<char*>(bytes), length}};
        msghdr message{};
        message.msg_iov = io;
        message.msg_iovlen = 2;
        ssize_t n = sendmsg(side->socket, &message, MSG_NOSIGNAL);
        if (n < 0) die("sendmsg");
        const size_t total = sizeof header + length;
        if (static_cast<size_t>(n) < total) {
            // The rest of the message once the socket has room.
            const size_t done = static_cast<size_t>(n);
            if (done < sizeof header) die("short header");
            writeAll(side->socket, bytes + (done - sizeof header), total - done);
        }
        return;
    }
    if (fcntl(memfd, F_ADD_SEALS, kSeals) != 0) die("F_ADD_SEALS");
    sendMemfd(side->socket, header, memfd);
    close(memfd);
}

// One whole message; its payload lands in side->kept. False at end of file.
bool receive(Side* side, size_t* length) {
    Header header{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&header, sizeof header};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(side->socket, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return false;
    if (n != static_cast<ssize_t>(sizeof header)) die("recvmsg");
    *length = header.length;
    if (side->kept.size() < header.length) side->kept.resize(header.length);
    if (header.mode == kInline) return readAll(side->socket, side->kept.data(), header.length);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) die("no memfd");
    int memfd;
    std::memcpy(&memfd, CMSG_DATA(c), sizeof memfd);
    struct stat info {};
    if ((fcntl(memfd, F_GET_SEALS) & kSeals) != kSeals || fstat(memfd, &info) != 0 ||
        static_cast<size_t>(info.st_size) != header.length)
        die("unsealed or resized memfd");
    for (size_t done = 0; done < header.length;) {
        const ssize_t r = pread(memfd, side->kept.data() + done, header.length - done,
                                static_cast<off_t>(done));
        if (r <= 0) die("pread");
        done += static_cast<size_t>(r);
    }
    if (header.mode == kDeferred) {
        side->pool->retire(memfd);
    } else {
        close(memfd);
    }

    return true;
}

// The peer: answers every message with one of the same size and the same way; the mode of
// the first byte's message picks how its answer travels.
[[noreturn]] void peer(int socket) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    Pool pool;
    Side side{socket, {}, &pool};
    std::vector<char> answer;
    size_t length = 0;
    for (;;) {
        if (!receive(&side, &length)) break;
        // The mode of the answer travels in the request's first byte.
        const Mode mode = static_cast<Mode>(side.kept[0]);
        answer.assign(side.kept.begin(), side.kept.begin() + static_cast<long>(length));
        send(&side, mode, answer.data(), length);
    }
    std::_Exit(0);
}

double nowUs() {
    return std::chrono::duration<double, std::micro>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
    std::vector<size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {64 * 1024, 256 * 1024, 1024 * 1024 - 1024};

    std::printf(
            "| bytes | inline µs | fresh memfd µs | pooled µs | deferred µs | the latter / inline "
            "| refill thread CPU µs a pooled round trip (this side × 2) | pooled sent inline (this "
            "side) |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    for (size_t bytes : sizes) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) die("socketpair");
        const pid_t child = fork();
        if (child == 0) {
            close(pair[0]);
            peer(pair[1]);
        }
        close(pair[1]);
        std::vector<char> request(bytes, 'x');
        std::vector<double> times[kModes];
        long pooledRounds = 0;
        double refillCpu = 0;
        long fallbacks = 0;
        {
            Pool pool;
            Side side{pair[0], {}, &pool};
            // Warm-up, then interleaved repetitions in a shuffled order of modes.
            unsigned seed = 12345;
            for (int r = -20; r < rounds; ++r) {
                Mode order[kModes] = {kInline, kFresh, kPooled, kDeferred};
                for (int i = kModes - 1; i > 0; --i) {
                    seed = seed * 1103515245 + 12345;
                    std::swap(order[i], order[(seed >> 16) % (i + 1)]);
                }
                for (Mode mode : order) {
                    request[0] = static_cast<char>(mode);
                    const double start = nowUs();
                    send(&side, mode, request.data(), bytes);
                    size_t length = 0;
                    if (!receive(&side, &length) || length != bytes) die("answer");
                    const double took = nowUs() - start;
                    if (std::memcmp(side.kept.data(), request.data(), bytes) != 0)
                        die("bytes differ");
                    if (r >= 0) times[mode].push_back(took);
                    if (r >= 0 && (mode == kPooled || mode == kDeferred)) ++pooledRounds;
                }
            }
            fallbacks = side.inlineFallbacks;
            refillCpu = pool.cpuSeconds();
        }
        close(pair[0]);
        rusage peerUsage{};
        int status = 0;
        wait4(child, &status, 0, &peerUsage);
        (void)peerUsage;
        const double inl = median(times[kInline]), fresh = median(times[kFresh]),
                     pooled = median(times[kPooled]), deferred = median(times[kDeferred]);
        // Only this side's refill CPU is known here; the peer's is the same work.
        std::printf("| %zu | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %ld of %ld |\n", bytes, inl,
                    fresh, pooled, deferred, deferred / inl,
                    2 * refillCpu * 1e6 / (pooledRounds + 40), fallbacks, pooledRounds + 40);
        std::fflush(stdout);
    }
    return 0;
}
