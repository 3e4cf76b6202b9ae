// A hostile process of the same user that names, as the owner of a binder it passes on, an
// endpoint of its own making that never lets a connection through. The receiver's wait for
// that owner is bounded: it ends with a refusal of the one call, and the receiver goes on
// serving everyone, the hostile process included. The same for an owner that lets the
// connection through but never answers the acquire or the grant the binder needs.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/poll_resumed.h>

#include "peer_process.h"
#include "raw_connection.h"
#include "socket/calls.h"
#include "socket/frame.h"
#include "socket/serving_pool.h"
#include "socket_accepting_nothing.h"
#include "test_binder.h"

namespace transport_test {
namespace {

using binder_host::ipc::ConnectionKind;
using binder_host::ipc::ForwardedBinder;
using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;

// A socket at `path` that accepts one connection, reads the hello and answers with the
// first bytes of a frame only, then sends nothing more while it lives.
class SocketAnsweringPart {
public:
    explicit SocketAnsweringPart(std::string path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listening_ =
                ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener_, 4) == 0;
        if (!listening_) return;
        answering_ = std::thread([this] {
            pollfd entry{listener_, POLLIN, 0};
            if (orvek_test::pollResumed(&entry, 1, 3 * kRawPatienceMs) != 1) return;
            accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted_ < 0) return;
            char hello[sizeof(FrameHeader) + sizeof(binder_host::ipc::HelloPayload)];
            if (::recv(accepted_, hello, sizeof hello, MSG_WAITALL) != sizeof hello) return;
            FrameHeader ack;
            ack.type = static_cast<uint16_t>(FrameType::kHelloAck);
            ack.length = sizeof(binder_host::ipc::HelloPayload);
            ::send(accepted_, &ack, sizeof ack / 2, MSG_NOSIGNAL);
            std::lock_guard<std::mutex> lock(mutex_);
            answered_ = true;
            answeredChanged_.notify_all();
        });
    }
    ~SocketAnsweringPart() {
        if (answering_.joinable()) answering_.join();
        if (accepted_ >= 0) ::close(accepted_);
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    SocketAnsweringPart(const SocketAnsweringPart&) = delete;
    SocketAnsweringPart& operator=(const SocketAnsweringPart&) = delete;

    bool ready() const { return listening_; }
    // Whether the half answer went out within timeoutMs.
    bool waitAnswered(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return answeredChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [&] { return answered_; });
    }

    // Whether the connection it answered is still open at the other end, after
    // waitAnswered() said yes.
    bool stillWaitedOn() {
        pollfd entry{accepted_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }

private:
    const std::string path_;
    int listener_ = -1;
    bool listening_ = false;
    std::mutex mutex_;
    std::condition_variable answeredChanged_;
    bool answered_ = false;
    int accepted_ = -1;  // the answering thread's until it is joined
    std::thread answering_;
};

// An endpoint at `path` for `token` of this process that accepts every connection and
// answers its hello, then answers no grant, and no acquire unless `answersAcquires`.
class OwnerAnsweringNothing {
public:
    OwnerAnsweringNothing(std::string path, uint64_t token, bool answersAcquires)
        : path_(std::move(path)), token_(token), answersAcquires_(answersAcquires) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::pipe2(stop_, O_CLOEXEC) != 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 512) != 0) {
            return;
        }
        listening_ = true;
        serving_ = std::thread([this] { serve(); });
    }
    ~OwnerAnsweringNothing() {
        if (serving_.joinable()) {
            const char stop = 's';
            EXPECT_EQ(::write(stop_[1], &stop, 1), 1);
            serving_.join();
        }
        for (int connection : open_) ::close(connection);
        for (int end : stop_) ::close(end);
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    OwnerAnsweringNothing(const OwnerAnsweringNothing&) = delete;
    OwnerAnsweringNothing& operator=(const OwnerAnsweringNothing&) = delete;

    bool ready() const { return listening_; }
    // Whether `count` acquires have arrived within timeoutMs.
    bool waitAcquires(size_t count, int timeoutMs) {
        return waitUntil(timeoutMs, [&] { return acquires_ >= count; });
    }
    // Whether the other side closed every connection it opened, within timeoutMs.
    bool waitAllClosed(int timeoutMs) {
        return waitUntil(timeoutMs, [&] { return accepted_ > 0 && closed_ == accepted_; });
    }

private:
    template <typename Predicate>
    bool waitUntil(int timeoutMs, Predicate done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }

    void serve() {
        while (true) {
            std::vector<pollfd> entries{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (int connection : open_) entries.push_back({connection, POLLIN, 0});
            if (orvek_test::pollResumed(entries.data(), entries.size(), -1) < 0) return;
            if (entries[0].revents != 0) return;
            if (entries[1].revents != 0) accept();
            for (size_t i = 2; i < entries.size(); ++i) {
                if (entries[i].revents != 0) readFrom(entries[i].fd);
            }
        }
    }

    void accept() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        FrameHeader header;
        binder_host::ipc::HelloPayload hello;
        if (::recv(connection, &header, sizeof header, MSG_WAITALL) != sizeof header ||
            ::recv(connection, &hello, sizeof hello, MSG_WAITALL) != sizeof hello) {
            ::close(connection);
            return;
        }
        header = FrameHeader();
        header.type = static_cast<uint16_t>(FrameType::kHelloAck);
        header.length = sizeof hello;
        hello.token = token_;
        hello.pid = ::getpid();
        hello.uid = ::geteuid();
        ::send(connection, &header, sizeof header, MSG_NOSIGNAL);
        ::send(connection, &hello, sizeof hello, MSG_NOSIGNAL);
        open_.push_back(connection);
        std::lock_guard<std::mutex> lock(mutex_);
        ++accepted_;
    }

    void readFrom(int connection) {
        FrameHeader header;
        std::vector<uint8_t> payload;
        bool ended = ::recv(connection, &header, sizeof header, MSG_WAITALL) != sizeof header;
        if (!ended && header.length > 0) {
            payload.resize(header.length);
            ended = ::recv(connection, payload.data(), payload.size(), MSG_WAITALL) !=
                    static_cast<ssize_t>(payload.size());
        }
        if (ended) {
            ::close(connection);
            open_.erase(std::find(open_.begin(), open_.end(), connection));
        } else if (header.type == static_cast<uint16_t>(FrameType::kAcquire) && answersAcquires_) {
            FrameHeader reply;
            reply.type = static_cast<uint16_t>(FrameType::kReply);
            reply.code = static_cast<uint32_t>(STATUS_OK);
            ::send(connection, &reply, sizeof reply, MSG_NOSIGNAL);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended) ++closed_;
        if (!ended && header.type == static_cast<uint16_t>(FrameType::kAcquire)) ++acquires_;
        changed_.notify_all();
    }

    const std::string path_;
    const uint64_t token_;
    const bool answersAcquires_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::vector<int> open_;  // the serving thread's until it is joined
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t accepted_ = 0;  // guarded by mutex_, like the two below
    size_t closed_ = 0;
    size_t acquires_ = 0;
    std::thread serving_;
};

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// The next frame on `connection`, waiting up to `rounds` times its patience.
RawConnection::Read readWithin(RawConnection& connection, int rounds, FrameHeader* header) {
    std::vector<uint8_t> payload;
    RawConnection::Read read = RawConnection::Read::kNothing;
    for (int i = 0; i < rounds && read == RawConnection::Read::kNothing; ++i) {
        read = connection.read(header, &payload);
    }
    return read;
}

// A transport_peer child, and this process speaking to it by hand as a hostile peer with
// a lifeline, a call connection and the id of the child's service.
class OwnerWaitTest : public ::testing::Test {
protected:
    static std::string uniqueName(const char* what) {
        static int counter = 0;
        return "owner-wait." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "." +
               what;
    }
    static uint64_t freshToken() {
        static uint64_t counter = 0;
        return 0x7e71e00000000000ull + (static_cast<uint64_t>(::getpid()) << 16) + ++counter;
    }
    // An endpoint's path for this process under a token of its own.
    static std::string endpointPath(uint64_t token) {
        return directory() + "/proc." + std::to_string(::getpid()) + "." + hex(token);
    }

    void SetUp() override {
        peer_ = std::make_unique<PeerProcess>(uniqueName("peer"));
        ASSERT_EQ(peer_->error(), "");
        service_.replace(peer_->service());
        ASSERT_NE(service_.rawHandle(), nullptr);
        const std::string path = listingPath(peer_->serviceName());
        const uint64_t token = freshToken();
        lifeline_ = std::make_unique<RawConnection>(path);
        ASSERT_TRUE(lifeline_->hello(ConnectionKind::kLifeline, token));
        ASSERT_EQ(lifeline_->answer(), RawConnection::Answer::kAck);
        call_ = std::make_unique<RawConnection>(path);
        ASSERT_TRUE(call_->hello(ConnectionKind::kCall, token));
        ASSERT_EQ(call_->answer(), RawConnection::Answer::kAck);

        ASSERT_NO_FATAL_FAILURE(askServiceId(*call_, &serviceId_));
    }

    // The service's id for the token of `call`, asked for by name; the reply's object entry
    // holds it last.
    void askServiceId(RawConnection& call, uint64_t* id) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGetService);
        const std::string& name = peer_->serviceName();
        ASSERT_TRUE(call.send(header, name.data(), name.size()));
        std::vector<uint8_t> reply;
        ASSERT_EQ(call.read(&header, &reply), RawConnection::Read::kFrame);
        ASSERT_EQ(header.code, static_cast<uint32_t>(STATUS_OK));
        ASSERT_GE(reply.size(), sizeof *id);
        std::memcpy(id, reply.data() + reply.size() - sizeof *id, sizeof *id);
    }

    // kCallBack (or `code`) on the service with a binder said to come from this process's
    // endpoint under `ownerToken`.
    void sendCallBackForwardedFrom(uint64_t ownerToken) {
        sendForwardedFrom(*call_, serviceId_, ownerToken, kCallBack);
    }
    static void sendForwardedFrom(RawConnection& call, uint64_t serviceId, uint64_t ownerToken,
                                  Code code) {
        ForwardedBinder forwarded;
        forwarded.ownerToken = ownerToken;
        forwarded.ownerPid = ::getpid();
        forwarded.object = 1;
        const std::vector<uint8_t> request =
                requestWithForwardedBinder(kPeerDescriptor, forwarded, 3);
        FrameHeader transaction;
        transaction.type = static_cast<uint16_t>(FrameType::kTransaction);
        transaction.code = code;
        transaction.target = serviceId;
        transaction.forwardCount = 1;
        ASSERT_TRUE(call.send(transaction, request.data(), request.size()));
    }

    // The binder cannot be had: the call fails as for an owner that is gone, once the
    // connect to it or its answer has waited its bound.
    void expectRefusedAsGone() {
        FrameHeader header;
        ASSERT_EQ(readWithin(*call_, 3, &header), RawConnection::Read::kFrame)
                << "the serving thread still waits for the owner";
        EXPECT_EQ(header.type, static_cast<uint16_t>(FrameType::kReply));
        EXPECT_EQ(static_cast<int32_t>(header.code), STATUS_DEAD_OBJECT);
    }

    void expectPeerServes() {
        int32_t value = 0;
        std::string text;
        EXPECT_EQ(echo(service_.rawHandle(), 9, "after", &value, &text), STATUS_OK);
        EXPECT_EQ(value, 9);
    }

    std::unique_ptr<PeerProcess> peer_;
    ndk::SpAIBinder service_;
    std::unique_ptr<RawConnection> lifeline_;
    std::unique_ptr<RawConnection> call_;
    uint64_t serviceId_ = 0;
};

TEST_F(OwnerWaitTest, AForwardedOwnerThatLetsNoConnectionThroughCostsOneBoundedRefusal) {
    struct Row {
        const char* what;
        bool acceptsNothing;  // or answers the hello with part of a frame
    };
    const Row kRows[] = {
            {"a listener whose backlog is full", true},
            {"a hello answered with half a header", false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const uint64_t ownerToken = freshToken();
        std::unique_ptr<SocketAcceptingNothing> silent;
        std::unique_ptr<SocketAnsweringPart> partial;
        if (row.acceptsNothing) {
            silent = std::make_unique<SocketAcceptingNothing>(endpointPath(ownerToken));
            ASSERT_TRUE(silent->full());
        } else {
            partial = std::make_unique<SocketAnsweringPart>(endpointPath(ownerToken));
            ASSERT_TRUE(partial->ready());
        }
        ASSERT_NO_FATAL_FAILURE(sendCallBackForwardedFrom(ownerToken));
        ASSERT_NO_FATAL_FAILURE(expectRefusedAsGone());
    }
    expectPeerServes();
}

TEST_F(OwnerWaitTest, AConnectToAnOwnerThatDoesNotAnswerKeepsNoOtherConnectWaiting) {
    const uint64_t ownerToken = freshToken();
    SocketAnsweringPart partial(endpointPath(ownerToken));
    ASSERT_TRUE(partial.ready());
    ASSERT_NO_FATAL_FAILURE(sendCallBackForwardedFrom(ownerToken));
    // The peer's thread serving us now waits for the rest of the owner's answer.
    ASSERT_TRUE(partial.waitAnswered(3 * kRawPatienceMs));

    // Meanwhile the peer looks up a process it never met, connects to it and calls it.
    PeerProcess other(uniqueName("other"));
    ASSERT_EQ(other.error(), "");
    ndk::SpAIBinder otherService(other.service());
    ASSERT_NE(otherService.rawHandle(), nullptr);
    int32_t held = -1;
    ASSERT_EQ(callWithString(service_.rawHandle(), kHoldAt, other.serviceName(), &held), STATUS_OK);
    EXPECT_EQ(held, STATUS_OK);
    EXPECT_TRUE(partial.stillWaitedOn())
            << "the lookup waited until the connect to the silent owner gave up";
    ASSERT_EQ(callInt(otherService.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);

    ASSERT_NO_FATAL_FAILURE(expectRefusedAsGone());
    expectPeerServes();
}

TEST_F(OwnerWaitTest, AnOwnerThatLeavesAReferenceExchangeUnansweredIsEndedAndTheCallRefused) {
    struct Row {
        const char* what;
        bool answersAcquires;  // or leaves the service's acquire unanswered
    };
    const Row kRows[] = {
            {"the acquire of a binder forwarded to the service", false},
            {"the grant of that binder, held, for the service's reply", true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const uint64_t ownerToken = freshToken();
        OwnerAnsweringNothing owner(endpointPath(ownerToken), ownerToken, row.answersAcquires);
        ASSERT_TRUE(owner.ready());
        FrameHeader header;
        if (row.answersAcquires) {
            // The service holds the binder, then hands it back in a reply: a grant first.
            ASSERT_NO_FATAL_FAILURE(sendForwardedFrom(*call_, serviceId_, ownerToken, kHold));
            ASSERT_EQ(readWithin(*call_, 1, &header), RawConnection::Read::kFrame);
            ASSERT_EQ(static_cast<int32_t>(header.code), STATUS_OK);
            const std::vector<uint8_t> request = requestWithTokenOnly(kPeerDescriptor);
            header = FrameHeader();
            header.type = static_cast<uint16_t>(FrameType::kTransaction);
            header.code = kGetHeld;
            header.target = serviceId_;
            ASSERT_TRUE(call_->send(header, request.data(), request.size()));
        } else {
            ASSERT_NO_FATAL_FAILURE(sendCallBackForwardedFrom(ownerToken));
        }
        // Answered within the bound, as for an owner that died.
        static_assert(kRawPatienceMs >= binder_host::ipc::kReferenceExchangeTimeoutMs);
        ASSERT_EQ(readWithin(*call_, 2, &header), RawConnection::Read::kFrame)
                << "the serving thread still waits for the owner";
        EXPECT_EQ(header.type, static_cast<uint16_t>(FrameType::kReply));
        EXPECT_EQ(static_cast<int32_t>(header.code), STATUS_DEAD_OBJECT);
        EXPECT_TRUE(owner.waitAllClosed(kRawPatienceMs)) << "the silent owner was not ended";
        // The forwarder did nothing wrong: its session goes on.
        uint64_t id = 0;
        ASSERT_NO_FATAL_FAILURE(askServiceId(*call_, &id));
        EXPECT_EQ(id, serviceId_);
    }
    expectPeerServes();
}

TEST_F(OwnerWaitTest,
       ServingThreadsLeftWaitingOnASilentOwnerReturnToThePoolOnceItsForwarderIsGone) {
    const uint64_t ownerToken = freshToken();
    OwnerAnsweringNothing owner(endpointPath(ownerToken), ownerToken, /*answersAcquires=*/false);
    ASSERT_TRUE(owner.ready());
    // The forwarder takes every call connection the peer serves: as one process it gets only
    // its share, so it is several, under a token each.
    ASSERT_NO_FATAL_FAILURE(sendCallBackForwardedFrom(ownerToken));
    size_t calls = 1;
    struct Token {
        std::unique_ptr<ConnectingProcess> process;
        std::unique_ptr<RawConnection> lifeline;
        std::vector<std::unique_ptr<RawConnection>> calls;
        uint64_t serviceId = 0;
    };
    std::vector<Token> tokens;
    const std::string path = listingPath(peer_->serviceName());
    bool full = false;
    while (!full) {
        ASSERT_LT(tokens.size(), 8u) << "the pool took every connection offered";
        Token& token = tokens.emplace_back();
        const uint64_t id = freshToken();
        token.process = std::make_unique<ConnectingProcess>(path);
        ASSERT_TRUE(token.process->running());
        token.lifeline = token.process->connect();
        ASSERT_TRUE(token.lifeline->hello(ConnectionKind::kLifeline, id));
        ASSERT_EQ(token.lifeline->answer(), RawConnection::Answer::kAck);
        while (token.calls.size() < binder_host::ipc::ServingPool::kMaxCallConnectionsPerPeer) {
            auto call = token.process->connect();
            ASSERT_TRUE(call->hello(ConnectionKind::kCall, id));
            const RawConnection::Answer answer = call->answer();
            full = answer == RawConnection::Answer::kClosed;
            if (full) break;
            ASSERT_EQ(answer, RawConnection::Answer::kAck);
            token.calls.push_back(std::move(call));
        }
        if (token.calls.empty()) continue;
        ASSERT_NO_FATAL_FAILURE(askServiceId(*token.calls.front(), &token.serviceId));
        for (const auto& call : token.calls) {
            ASSERT_NO_FATAL_FAILURE(
                    sendForwardedFrom(*call, token.serviceId, ownerToken, kCallBack));
        }
        calls += token.calls.size();
    }
    // Every serving thread of the peer waits on the owner, then the forwarder ends.
    ASSERT_TRUE(owner.waitAcquires(calls, 3 * kRawPatienceMs));
    tokens.clear();
    call_.reset();
    lifeline_.reset();

    // A thread of this process that never called the peer needs a serving thread of its own.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(binder_host::ipc::kReferenceExchangeTimeoutMs +
                                                    2 * kRawPatienceMs);
    binder_status_t served = STATUS_UNKNOWN_ERROR;
    std::thread client([&] {
        do {
            int32_t value = 0;
            std::string text;
            served = echo(service_.rawHandle(), 4, "fresh", &value, &text);
            if (served == STATUS_OK) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
    });
    client.join();
    EXPECT_EQ(served, STATUS_OK) << "the pool stays full of threads waiting on the silent owner";
    EXPECT_TRUE(owner.waitAllClosed(kRawPatienceMs));
}

}  // namespace
}  // namespace transport_test
