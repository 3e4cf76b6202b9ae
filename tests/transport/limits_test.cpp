// What a hostile process of the same user can make a service spend: threads and call
// connections, memory, descriptors, and what the service reaches through its directory.
// Each test drives a transport_peer child as a raw peer would, speaking the protocol by
// hand, and checks that the child stays alive and keeps serving an ordinary client.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <binder_host/service_names.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>

#include "peer_process.h"
#include "raw_connection.h"
#include "socket/calls.h"
#include "socket/frame.h"
#include "socket/looper.h"
#include "socket/serving_pool.h"
#include "test_binder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LIMITS_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LIMITS_TEST_SANITIZED 1
#endif
#endif

namespace transport_test {
namespace {

using binder_host::ipc::ConnectionKind;
using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;

// Sanitizer runtimes reserve terabytes of address space, so address-space and data limits
// cannot be set on a sanitized child.
#ifdef LIMITS_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kPatienceMs = 10000;

uint64_t randomToken() {
    static std::mt19937_64 random{std::random_device{}()};
    uint64_t token = 0;
    while (token == 0) token = random();
    return token;
}

// Opens call connection `i` of `token` from `from` and counts whether it was answered or
// closed; either is an outcome, silence is a failure.
void openCall(ConnectingProcess& from, uint64_t token, uint32_t i,
              std::vector<std::unique_ptr<RawConnection>>* kept, uint32_t* acked,
              uint32_t* closed) {
    kept->push_back(from.connect());
    ASSERT_TRUE(kept->back()->connected());
    ASSERT_TRUE(kept->back()->hello(ConnectionKind::kCall, token));
    switch (kept->back()->answer()) {
        case RawConnection::Answer::kAck:
            ++*acked;
            break;
        case RawConnection::Answer::kClosed:
            ++*closed;
            break;
        case RawConnection::Answer::kNothing:
            FAIL() << "connection " << i << " was neither answered nor closed";
    }
}

class LimitsTest : public ::testing::Test {
protected:
    static std::string uniqueName(const char* what) {
        static int counter = 0;
        return "limits." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "." +
               what;
    }

    // Spawns the peer with `options` and waits until they hold and its service answers.
    void startPeer(const char* what, const std::vector<std::string>& options) {
        process_ = std::make_unique<PeerProcess>(uniqueName(what), options);
        ASSERT_EQ(process_->error(), "");
        if (!options.empty()) {
            ASSERT_TRUE(process_->readByte('R', kPatienceMs)) << "the peer refused its limits";
        }
        service_.replace(process_->service());
        ASSERT_NE(service_.rawHandle(), nullptr);
        ASSERT_TRUE(answers()) << "before anything was tried";
    }

    std::string servicePath() const { return listingPath(process_->serviceName()); }

    // The ordinary client: this thread's connection, and a new thread's fresh one.
    bool answers() {
        const auto echoed = [this] {
            int32_t value = 0;
            std::string text;
            return echo(service_.rawHandle(), 42, "still", &value, &text) == STATUS_OK &&
                   value == 42 && text == "still";
        };
        if (!echoed()) return false;
        auto fresh = std::async(std::launch::async, echoed);
        return fresh.wait_for(std::chrono::milliseconds(kPatienceMs)) ==
                       std::future_status::ready &&
               fresh.get();
    }

    std::unique_ptr<PeerProcess> process_;
    ndk::SpAIBinder service_;
};

TEST_F(LimitsTest, CallConnectionsOverThePerPeerCapAreClosedAloneAndOthersAreStillServed) {
    ASSERT_NO_FATAL_FAILURE(startPeer("cap", {}));
    constexpr uint32_t kCap = binder_host::ipc::ServingPool::kMaxCallConnectionsPerPeer;
    constexpr uint32_t kExtra = 8;
    const uint64_t token = randomToken();
    // Another process than this one, whose own calls are the other peer's.
    ConnectingProcess capped(servicePath());
    ASSERT_TRUE(capped.running());
    const std::unique_ptr<RawConnection> lifeline = capped.connect();
    ASSERT_TRUE(lifeline->connected());
    ASSERT_TRUE(lifeline->hello(ConnectionKind::kLifeline, token));
    ASSERT_EQ(lifeline->answer(), RawConnection::Answer::kAck);

    std::vector<std::unique_ptr<RawConnection>> calls;
    uint32_t acked = 0, closed = 0;
    for (uint32_t i = 0; i < kCap + kExtra; ++i) {
        ASSERT_NO_FATAL_FAILURE(openCall(capped, token, i, &calls, &acked, &closed));
    }
    EXPECT_EQ(acked, kCap);
    EXPECT_EQ(closed, kExtra);
    EXPECT_TRUE(answers()) << "another peer's calls were held by the capped one";

    // A connection that ends frees its place.
    calls.front().reset();
    bool admitted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        const std::unique_ptr<RawConnection> again = capped.connect();
        ASSERT_TRUE(again->hello(ConnectionKind::kCall, token));
        admitted = again->answer() == RawConnection::Answer::kAck;
    }
    EXPECT_TRUE(admitted) << "the place of a closed connection was never given back";
}

TEST_F(LimitsTest, OneProcessGetsThePerPeerCapOfCallConnectionsWhateverTokensItPresents) {
    ASSERT_NO_FATAL_FAILURE(startPeer("tokens", {}));
    constexpr uint32_t kCap = binder_host::ipc::ServingPool::kMaxCallConnectionsPerPeer;
    // Each token alone stays under the cap; together they would take twice the cap.
    constexpr uint32_t kTokens = 4;
    constexpr uint32_t kPerToken = kCap / 2;
    ConnectingProcess hostile(servicePath());
    ASSERT_TRUE(hostile.running());
    std::vector<std::unique_ptr<RawConnection>> connections;
    uint32_t acked = 0, closed = 0;
    for (uint32_t t = 0; t < kTokens; ++t) {
        SCOPED_TRACE(t);
        const uint64_t token = randomToken();
        connections.push_back(hostile.connect());
        ASSERT_TRUE(connections.back()->hello(ConnectionKind::kLifeline, token));
        ASSERT_EQ(connections.back()->answer(), RawConnection::Answer::kAck);
        for (uint32_t i = 0; i < kPerToken; ++i) {
            ASSERT_NO_FATAL_FAILURE(openCall(hostile, token, i, &connections, &acked, &closed));
        }
    }
    EXPECT_EQ(acked, kCap) << "fresh tokens bought the process more serving threads";
    EXPECT_EQ(closed, kTokens * kPerToken - kCap);
    EXPECT_TRUE(answers()) << "another process was starved by one presenting many tokens";
}

TEST_F(LimitsTest, AServingThreadThatCannotBeMadeRefusesOnlyItsConnection) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
    if (orvek_test::programsRunUnderEmulator()) {
        GTEST_SKIP() << "the emulator's address space is not the program's";
    }
    // Room for four default thread stacks, and some heap beside them.
    ASSERT_NO_FATAL_FAILURE(startPeer("threads", {"--as-room-mb=40"}));
    const uint64_t token = randomToken();
    RawConnection lifeline(servicePath());
    ASSERT_TRUE(lifeline.hello(ConnectionKind::kLifeline, token));
    ASSERT_EQ(lifeline.answer(), RawConnection::Answer::kAck);
    std::vector<std::unique_ptr<RawConnection>> calls;
    uint32_t closed = 0;
    for (int i = 0; i < 24; ++i) {
        calls.push_back(std::make_unique<RawConnection>(servicePath()));
        ASSERT_TRUE(calls.back()->hello(ConnectionKind::kCall, token));
        const RawConnection::Answer answer = calls.back()->answer();
        ASSERT_NE(answer, RawConnection::Answer::kNothing) << "connection " << i;
        if (answer == RawConnection::Answer::kClosed) ++closed;
    }
    EXPECT_GE(closed, 1u) << "the limit left room for every thread: it tested nothing";
    int32_t value = 0;
    std::string text;
    EXPECT_EQ(echo(service_.rawHandle(), 7, "alive", &value, &text), STATUS_OK)
            << "the service died of a thread it could not make";
}

// A callback of the peer's class whose kNotify(n) asks the peer to call it back with n - 1
// (kCallBack) until n is 0: each round nests one transaction deeper on both sides.
AIBinder* gBouncePeer = nullptr;

binder_status_t bounce(AIBinder* self, transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code != kNotify) return STATUS_UNKNOWN_TRANSACTION;
    int32_t value = 0;
    binder_status_t status = AParcel_readInt32(in, &value);
    if (status != STATUS_OK) return status;
    int32_t result = 1000;
    if (value > 0) status = callWithBinder(gBouncePeer, kCallBack, self, value - 1, &result);
    if (status != STATUS_OK) return status;
    return AParcel_writeInt32(out, result);
}

TEST_F(LimitsTest, NestedCallsWorkToTheirBoundAndAPeerNestingDeeperIsEnded) {
    ASSERT_NO_FATAL_FAILURE(startPeer("nested", {}));
    static AIBinder_Class* const kBounceClass = AIBinder_Class_define(
            kPeerDescriptor, [](void*) -> void* { return nullptr; }, [](void*) {}, bounce);
    gBouncePeer = service_.rawHandle();
    ndk::SpAIBinder callback(AIBinder_new(kBounceClass, nullptr));
    // Each round nests one request inside this thread's call (and one fewer on the peer's
    // serving thread, whose first level is its own).
    constexpr int kBound = static_cast<int>(binder_host::ipc::kMaxNestedRequests);
    struct Row {
        int rounds;
        binder_status_t status;
    };
    const Row kRows[] = {{1, STATUS_OK}, {kBound, STATUS_OK}, {kBound + 1, STATUS_DEAD_OBJECT}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rounds);
        int32_t result = 0;
        EXPECT_EQ(callWithBinder(service_.rawHandle(), kCallBack, callback.rawHandle(),
                                 row.rounds - 1, &result),
                  row.status);
        if (row.status == STATUS_OK) {
            EXPECT_EQ(result, 1000);
            EXPECT_TRUE(answers()) << "nesting to the bound left a connection unusable";
        }
    }
    gBouncePeer = nullptr;
}

// Clock ticks the process has run, in user and system mode.
long cpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

size_t openDescriptors(pid_t pid) {
    size_t count = 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

TEST_F(LimitsTest, OutOfDescriptorsTheServiceRestsAndServesAgainWhenSomeAreFree) {
    constexpr int kRoom = 16;
    ASSERT_NO_FATAL_FAILURE(startPeer("descriptors", {"--nofile-room=" + std::to_string(kRoom)}));
    const pid_t pid = process_->pid();
    const size_t before = openDescriptors(pid);
    // More connections than the peer has descriptors left: the rest wait in its backlog,
    // and its listener stays readable while accepting fails.
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 3 * kRoom; ++i) {
        flood.push_back(std::make_unique<RawConnection>(servicePath()));
        ASSERT_TRUE(flood.back()->connected());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (openDescriptors(pid) < before + kRoom - 4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GE(openDescriptors(pid), before + kRoom - 4) << "the peer never ran out of descriptors";

    // One second with no descriptor free: a looper that spins takes all of it.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long start = cpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long spent = cpuTicks(pid) - start;
    EXPECT_LT(spent, ticksPerSecond / 4) << "the peer spun while out of descriptors";

    flood.clear();
    EXPECT_TRUE(answers()) << "serving did not resume once descriptors were free";
}

TEST_F(LimitsTest, LargeFramesAnnouncedButNotSentCostTheServiceNothing) {
    // Without the fault, 200 connections announcing 1 MiB each cost the peer 200 MiB:
    // three times the room it has.
    std::vector<std::string> options;
    if (!kSanitized) options.push_back("--data-room-mb=64");
    ASSERT_NO_FATAL_FAILURE(startPeer("memory", options));
    struct Row {
        const char* what;
        bool lifelineFirst;
    };
    const Row kRows[] = {{"before any hello", false}, {"on a lifeline", true}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<RawConnection>> connections;
        size_t announced = 0;
        for (int i = 0; i < 200; ++i) {
            connections.push_back(std::make_unique<RawConnection>(servicePath()));
            RawConnection& raw = *connections.back();
            ASSERT_TRUE(raw.connected());
            if (row.lifelineFirst) {
                ASSERT_TRUE(raw.hello(ConnectionKind::kLifeline, randomToken()));
                ASSERT_EQ(raw.answer(), RawConnection::Answer::kAck);
            }
            // A header announcing the largest payload.
            FrameHeader large;
            large.type = static_cast<uint16_t>(FrameType::kTransaction);
            large.length = static_cast<uint32_t>(binder_host::ipc::kMaxFramePayload);
            if (raw.sendBytes(&large, sizeof large)) {
                ++announced;
                continue;
            }
            // A service whose looper falls behind holds kMaxPendingHellos connections that
            // have sent nothing it read yet, and closes the next one as it accepts it: the
            // header may find that connection closed. A lifeline is past its hello.
            const int error = errno;
            ASSERT_FALSE(row.lifelineFirst) << "connection " << i << ": " << std::strerror(error);
            ASSERT_EQ(error, EPIPE) << "connection " << i << ": " << std::strerror(error);
        }
        // A connection is closed unannounced only while that many that came before it,
        // each announced, are pending.
        EXPECT_GE(announced, binder_host::ipc::kMaxPendingHellos);
        // The payload's first bytes arrive after the header, each in a read of its own.
        for (int pass = 0; pass < 2; ++pass) {
            // One more byte each, which may find the connection closed already.
            const uint8_t byte = 0;
            for (auto& raw : connections) raw->sendBytes(&byte, 1);
        }
        for (auto& raw : connections) {
            EXPECT_TRUE(raw->closedByPeer()) << "a frame that connection cannot carry";
        }
        ASSERT_TRUE(answers()) << "the peer died of memory it was only promised bytes for";
    }
}

TEST_F(LimitsTest, ASymbolicLinkInPlaceOfAServiceSocketIsRefusedByLookupAndReplacedOnPublish) {
    ASSERT_NO_FATAL_FAILURE(startPeer("linked", {}));
    const std::string name = process_->serviceName();
    char socketName[128] = {};
    const std::string listing = listingPath(name);
    ASSERT_GT(::readlink(listing.c_str(), socketName, sizeof socketName - 1), 0);
    service_.replace(nullptr);
    process_->kill();

    // A listening socket outside the directory, and a link to it where the service's was.
    char pattern[] = "/tmp/limits-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string outsidePath = std::string(pattern) + "/sock";
    const int outside = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, outsidePath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(outside, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(outside, 16), 0);
    const std::string socketPath = directory() + "/" + socketName;
    ASSERT_EQ(::unlink(socketPath.c_str()), 0);
    ASSERT_EQ(::symlink(outsidePath.c_str(), socketPath.c_str()), 0);
    const auto reachedOutside = [&] {
        const int connection = ::accept4(outside, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        ::close(connection);
        return true;
    };

    EXPECT_EQ(AServiceManager_checkService(name.c_str()), nullptr);
    EXPECT_FALSE(reachedOutside()) << "the lookup followed the link out of the directory";

    AIBinder* object = newObject();
    EXPECT_EQ(AServiceManager_addService(object, name.c_str()), EX_NONE)
            << ABinderHost_addServiceProblem();
    AIBinder_decStrong(object);
    EXPECT_FALSE(reachedOutside()) << "publishing probed through the link";
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode)) << "the link was not replaced by the service's socket";
    ::close(outside);
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

}  // namespace
}  // namespace transport_test
