// What a crowd of hostile processes of the same user, each within its own caps, or one
// process using a shared resource cleverly, can do to a newcomer: nothing that keeps it
// from being served, and nothing that makes the service's shared threads (the looper, the
// accept path) wait on one peer. Every raw peer connects from a child process of its own,
// so the service counts it as another process than this one.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/poll_resumed.h>

#include "parcel.h"
#include "peer_process.h"
#include "raw_connection.h"
#include "socket/frame.h"
#include "socket/pending_hellos.h"
#include "socket/socket_codec.h"
#include "test_binder.h"
#include "wire.h"

namespace transport_test {
namespace {

using binder_host::ipc::ConnectionKind;
using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;
using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 10000;

uint64_t freshToken() {
    static uint64_t counter = 0;
    return 0x6372000000000000ull + (static_cast<uint64_t>(::getpid()) << 20) + ++counter;
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A process of its own (a child connecting for it) with a lifeline and a call connection to
// the service behind `path`, under a fresh token.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) : process_(path), token_(freshToken()) {}

    void open() {
        ASSERT_TRUE(process_.running());
        lifeline_ = process_.connect();
        ASSERT_TRUE(lifeline_->hello(ConnectionKind::kLifeline, token_));
        ASSERT_EQ(lifeline_->answer(), RawConnection::Answer::kAck);
        call_ = process_.connect();
        ASSERT_TRUE(call_->hello(ConnectionKind::kCall, token_));
        ASSERT_EQ(call_->answer(), RawConnection::Answer::kAck);
    }

    // The id of the object published under `instance`.
    void serviceId(const std::string& instance, uint64_t* id) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGetService);
        ASSERT_TRUE(call_->send(header, instance.data(), instance.size()));
        std::vector<uint8_t> reply;
        ASSERT_EQ(call_->read(&header, &reply), RawConnection::Read::kFrame);
        ASSERT_EQ(header.code, static_cast<uint32_t>(STATUS_OK));
        ASSERT_GE(reply.size(), binder_host::kWireObjectSize);
        const uint8_t* object = reply.data() + reply.size() - binder_host::kWireObjectSize;
        std::memcpy(id, object + 16, sizeof *id);
    }

    ConnectingProcess& process() { return process_; }
    RawConnection& lifeline() { return *lifeline_; }
    RawConnection& call() { return *call_; }
    uint64_t token() const { return token_; }

private:
    ConnectingProcess process_;
    const uint64_t token_;
    std::unique_ptr<RawConnection> lifeline_;
    std::unique_ptr<RawConnection> call_;
};

class CrowdTest : public ::testing::Test {
protected:
    static std::string uniqueName(const char* what) {
        static int counter = 0;
        return "crowd." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "." + what;
    }

    void startPeer(const char* what, const std::vector<std::string>& options = {}) {
        process_ = std::make_unique<PeerProcess>(uniqueName(what), options);
        ASSERT_EQ(process_->error(), "");
        if (!options.empty()) {
            ASSERT_TRUE(process_->readByte('R', kPatienceMs)) << "the peer refused its limits";
        }
        service_.replace(process_->service());
        ASSERT_NE(service_.rawHandle(), nullptr);
    }

    std::string servicePath() const { return listingPath(process_->serviceName()); }

    // How long a newcomer (a process of its own) waits for the answer to a lookup's hello;
    // -1 when it gets none.
    long long newcomerHelloMs() {
        ConnectingProcess newcomer(servicePath());
        if (!newcomer.running()) return -1;
        const Clock::time_point start = Clock::now();
        const std::unique_ptr<RawConnection> lookup = newcomer.connect();
        if (!lookup->hello(ConnectionKind::kLookup, freshToken())) return -1;
        if (lookup->answer() != RawConnection::Answer::kAck) return -1;
        return msSince(start);
    }

    // A newcomer's first call, on a fresh thread of this process (a fresh call connection).
    bool newcomerServed() {
        auto call = std::async(std::launch::async, [this] {
            int32_t value = 0;
            std::string text;
            return echo(service_.rawHandle(), 5, "new", &value, &text) == STATUS_OK && value == 5;
        });
        return call.wait_for(std::chrono::milliseconds(kPatienceMs)) == std::future_status::ready &&
               call.get();
    }

    std::unique_ptr<PeerProcess> process_;
    ndk::SpAIBinder service_;
};

// A peer that leaves its lifeline unread while the service gives references back to it,
// then ends its side of the stream: the looper handles that end while a release notice for
// the peer has nowhere to go. No hello of another process waits for it, and the notices
// the service cannot send are bounded: the peer is ended when they overflow.
TEST_F(CrowdTest, AReleaseNoticeToAPeerThatDoesNotReadHoldsNoOtherHello) {
    ASSERT_NO_FATAL_FAILURE(startPeer("release"));
    RawPeer hostile(servicePath());
    ASSERT_NO_FATAL_FAILURE(hostile.open());
    uint64_t service = 0;
    ASSERT_NO_FATAL_FAILURE(hostile.serviceId(process_->serviceName(), &service));
    // Each kHold of a fresh object of the hostile peer's gives the one held before back.
    bool ended = false;
    bool late = false;
    for (uint64_t object = 1; object <= 20000 && !ended && !late; ++object) {
        const std::vector<uint8_t> request = requestWithSendersBinder(kPeerDescriptor, object);
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kTransaction);
        header.target = service;
        header.code = kHold;
        if (!hostile.call().send(header, request.data(), request.size())) {
            ended = true;
            break;
        }
        // A serving thread that does not answer at once waits on the peer's lifeline.
        pollfd answer{hostile.call().fd(), POLLIN, 0};
        if (orvek_test::pollResumed(&answer, 1, 500) != 1) {
            late = true;
            break;
        }
        std::vector<uint8_t> reply;
        switch (hostile.call().read(&header, &reply)) {
            case RawConnection::Read::kFrame:
                ASSERT_EQ(header.code, static_cast<uint32_t>(STATUS_OK)) << "hold " << object;
                break;
            case RawConnection::Read::kClosed:
                ended = true;
                break;
            case RawConnection::Read::kNothing:
                FAIL() << "hold " << object << ": part of a reply";
        }
    }
    // The peer ends its side while (before the fix) a serving thread writes to it.
    ::shutdown(hostile.lifeline().fd(), SHUT_WR);
    const long long helloMs = newcomerHelloMs();
    EXPECT_GE(helloMs, 0) << "the newcomer's hello was not answered";
    EXPECT_LT(helloMs, 1000) << "the newcomer's hello waited on the peer that does not read";
    EXPECT_FALSE(late) << "a serving thread waited on the lifeline of a peer that does not read";
    EXPECT_TRUE(ended) << "notices that cannot be sent grew without a bound";
    EXPECT_TRUE(newcomerServed());
}

// Processes that connect and never say hello, each holding as many such connections as it
// may (or far more), alone or as a crowd that fills the service's whole pool: a newcomer's
// hello is still answered at once and its calls served.
TEST_F(CrowdTest, ConnectionsWithoutAHelloFromOneProcessOrACrowdLockNoNewcomerOut) {
    using binder_host::ipc::kMaxPendingHellos;
    using binder_host::ipc::kMaxPendingHellosTotal;
    struct Row {
        const char* what;
        size_t processes;
        size_t connectionsEach;
    };
    const Row kRows[] = {
            {"one process, the whole pool's worth", 1, kMaxPendingHellosTotal},
            {"a crowd at its caps, more than the pool",
             kMaxPendingHellosTotal / kMaxPendingHellos + 4, kMaxPendingHellos},
    };
    ASSERT_NO_FATAL_FAILURE(startPeer("hellos"));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<ConnectingProcess>> crowd;
        std::vector<std::unique_ptr<RawConnection>> silent;
        for (size_t p = 0; p < row.processes; ++p) {
            crowd.push_back(std::make_unique<ConnectingProcess>(servicePath()));
            ASSERT_TRUE(crowd.back()->running());
            for (size_t c = 0; c < row.connectionsEach; ++c) {
                silent.push_back(crowd.back()->connect());
                ASSERT_TRUE(silent.back()->connected());
            }
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            const long long helloMs = newcomerHelloMs();
            EXPECT_GE(helloMs, 0) << "attempt " << attempt << ": the newcomer was turned away";
        }
        EXPECT_TRUE(newcomerServed());
    }
}

}  // namespace
}  // namespace transport_test
