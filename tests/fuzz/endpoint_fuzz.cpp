// Peers' connections to this process's endpoint, the way another process of the user
// reaches it: up to three connections, each opened with a hello the input describes (with
// the kernel's pid, or a wrong one) or with raw bytes, then anything. The looper accepts
// them, checks the hellos, keeps lifelines, hands call connections to serving threads and
// reads release notices, all on its own threads, as in a service. Whatever arrives, the
// process lives, each connection is closed from our side once the peer has closed its own,
// and then every object made for the input goes and no descriptor stays open.
//
// Input: ops until the end. Op byte: bits 0-1 the connection (0 to 2; 3 is 0), bits 2-3
// the action: 0 a hello (kind byte; token byte, 0xff for token 0, else 0x1000 + byte;
// identity byte: bit 0 a pid that is not ours, bit 1 a uid that is not ours), 1 raw bytes
// (length byte, bytes), 2 the end of that connection's stream, 3 reading what has come
// back.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <binder_host/testing.h>
#include <test_support/live_counts.h>
#include <test_support/poll_resumed.h>
#include <test_support/temp_dir.h>

#include "fuzz_input.h"
#include "socket/frame.h"
#include "socket/socket_io.h"
#include "socket/transport.h"
#include "socket/unique_fd.h"

namespace {

using namespace binder_host::ipc;
using orvek_fuzz::require;

constexpr int kConnections = 3;
// How long the looper and serving threads get to finish with a closed connection: far
// more than they ever need (microseconds); reaching it is a finding.
constexpr auto kSettle = std::chrono::seconds(5);
orvek_test::LiveCounts gBaseline;
std::string gEndpoint;

binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
    int32_t value = 0;
    const binder_status_t status = AParcel_readInt32(in, &value);
    return status == STATUS_OK ? AParcel_writeInt32(out, value) : status;
}
void* onCreate(void* args) { return args; }
void onDestroy(void*) {}

// Waits until `done` holds, at most kSettle.
template <typename Done>
bool settle(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kSettle;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// Reads and drops what is there; true at the end of the stream. A signal does not end the
// wait: libFuzzer's -timeout alarm (SIGALRM to the thread running the input, every few
// seconds) lands in it now and then, and an interrupted wait is no open connection.
bool drain(int fd, int timeoutMs) {
    char bytes[4096];
    pollfd entry{fd, POLLIN, 0};
    while (orvek_test::pollResumed(&entry, 1, timeoutMs) > 0) {
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EINTR;
    }
    return false;
}

void sendAll(int fd, const void* data, size_t size) {
    // A peer closing on us is ordinary: what it refused is simply lost.
    (void)::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

struct Connection {
    UniqueFd fd;
    bool ended = false;
};

int connectEndpoint() {
    UniqueFd socket;
    require(connectTo(gEndpoint, &socket) == STATUS_OK, "the endpoint accepts connections");
    return socket.release();
}

// The check's own check: a wait for the end of a stream that a SIGALRM interrupts still
// sees the end, which comes later. Run at every start, so a drain() that gives up on a
// signal fails at once instead of one run in eight.
void requireDrainOutlastsASignal() {
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = [](int) {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;  // as libFuzzer's: no SA_RESTART, so the wait is interrupted
    ::sigaction(SIGALRM, &ignore, &previous);
    int pair[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
    const pthread_t waiter = ::pthread_self();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::pthread_kill(waiter, SIGALRM);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(pair[1]);
    });
    const bool ended = drain(pair[0], 5000);
    closer.join();
    ::close(pair[0]);
    ::sigaction(SIGALRM, &previous, nullptr);
    require(ended, "a wait interrupted by a signal goes on until the end of the stream");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvek_test::binderDirectory();
    requireDrainOutlastsASignal();
    AIBinder_Class* clazz = AIBinder_Class_define("fuzz.IEcho", onCreate, onDestroy, onTransact);
    AIBinder* object = AIBinder_new(clazz, nullptr);
    require(AServiceManager_addService(object, "fuzz.echo") == EX_NONE, "addService");
    AIBinder_decStrong(object);
    Transport& transport = Transport::instance();
    gEndpoint = transport.endpointPathOf(transport.token(), ::getpid());
    gBaseline = orvek_test::LiveCounts::now();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int lowestFree = orvek_fuzz::lowestFreeDescriptor();
    {
        Connection connections[kConnections];
        orvek_fuzz::FuzzInput input(data, size);
        while (!input.empty()) {
            const uint8_t op = input.take<uint8_t>();
            Connection& c = connections[(op & 3) % kConnections];
            if (!c.fd.valid()) c.fd.reset(connectEndpoint());
            const int fd = c.fd.get();
            switch ((op >> 2) & 3) {
                case 0: {
                    HelloPayload hello;
                    hello.kind = input.take<uint8_t>();
                    const uint8_t token = input.take<uint8_t>();
                    hello.token = token == 0xff ? 0 : 0x1000 + token;
                    const uint8_t identity = input.take<uint8_t>();
                    hello.pid = ::getpid() + (identity & 1);
                    hello.uid = ::geteuid() + ((identity >> 1) & 1);
                    FrameHeader header;
                    header.type = static_cast<uint16_t>(FrameType::kHello);
                    header.length = sizeof hello;
                    if (!c.ended) {
                        sendAll(fd, &header, sizeof header);
                        sendAll(fd, &hello, sizeof hello);
                    }
                    break;
                }
                case 1: {
                    size_t taken = 0;
                    const uint8_t* bytes = input.bytes(input.take<uint8_t>(), &taken);
                    if (!c.ended) sendAll(fd, bytes, taken);
                    break;
                }
                case 2:
                    ::shutdown(fd, SHUT_WR);
                    c.ended = true;
                    break;
                case 3:
                    drain(fd, 1);
                    break;
            }
        }
        for (Connection& c : connections) {
            if (!c.fd.valid()) continue;
            ::shutdown(c.fd.get(), SHUT_WR);
            require(drain(c.fd.get(), static_cast<int>(std::chrono::milliseconds(kSettle).count())),
                    "a connection the peer closed is closed on our side too");
        }
    }
    require(orvek_test::waitForLiveCounts(gBaseline, kSettle) == gBaseline,
            "every object made for the input goes");
    require(settle([&] { return orvek_fuzz::lowestFreeDescriptor() == lowestFree; }),
            "no descriptor stays open");
    return 0;
}
