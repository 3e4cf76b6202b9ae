// A hostile process of the same user that names, as the owner of a binder it passes on, an
// endpoint of its own making that never lets a connection through. The receiver's wait for
// that owner is bounded: it ends with a refusal of the one call, and the receiver goes on
// serving everyone, the hostile process included.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
#include <android/binder_manager.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>

#include "parcel.h"
#include "peer_process.h"
#include "raw_connection.h"
#include "socket/frame.h"
#include "socket/peer.h"
#include "socket/socket_codec.h"
#include "test_binder.h"
#include "wire.h"

namespace transport_test {
namespace {

using binder_host::ipc::ConnectionKind;
using binder_host::ipc::ForwardedBinder;
using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;

void put32(std::vector<uint8_t>& bytes, uint32_t word) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&word);
    bytes.insert(bytes.end(), raw, raw + sizeof word);
}

// A kCallBack request's payload: the interface token, a binder forwarded from `owner`,
// the value; the forwarded-binder table at the end.
std::vector<uint8_t> callBackWithForwarded(const ForwardedBinder& owner, int32_t value) {
    std::vector<uint8_t> data;
    const std::string descriptor = kPeerDescriptor;
    put32(data, static_cast<uint32_t>(descriptor.size()));
    data.insert(data.end(), descriptor.begin(), descriptor.end());
    data.resize(data.size() + 4 - descriptor.size() % 4, 0);
    const auto recordAt = static_cast<uint32_t>(data.size());
    put32(data, binder_host::kTagBinder);
    put32(data, 0);
    put32(data, static_cast<uint32_t>(value));

    std::vector<uint8_t> wire;
    put32(wire, static_cast<uint32_t>(data.size()));
    put32(wire, 1);
    wire.insert(wire.end(), data.begin(), data.end());
    put32(wire, recordAt);
    put32(wire, 1);  // a binder
    put32(wire, binder_host::ipc::kForwardedBinder);
    put32(wire, 0);
    put32(wire, 0);  // index 0 of the table, as a uint64
    put32(wire, 0);
    const auto* raw = reinterpret_cast<const uint8_t*>(&owner);
    wire.insert(wire.end(), raw, raw + sizeof owner);
    return wire;
}

// A socket at `path`, listening, whose backlog is full: a blocking connect to it would
// wait until someone accepts, and nobody does.
class SocketAcceptingNothing {
public:
    explicit SocketAcceptingNothing(std::string path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0) {
            return;
        }
        while (true) {
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            clients_.push_back(client);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                full_ = errno == EAGAIN;
                return;
            }
            if (clients_.size() > 64) return;
        }
    }
    ~SocketAcceptingNothing() {
        for (int client : clients_) ::close(client);
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    SocketAcceptingNothing(const SocketAcceptingNothing&) = delete;
    SocketAcceptingNothing& operator=(const SocketAcceptingNothing&) = delete;

    bool full() const { return full_; }

private:
    const std::string path_;
    int listener_ = -1;
    std::vector<int> clients_;
    bool full_ = false;
};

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
            if (::poll(&entry, 1, 3 * kRawPatienceMs) != 1) return;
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
class ReviewTest : public ::testing::Test {
protected:
    static std::string uniqueName(const char* what) {
        static int counter = 0;
        return "review." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "." +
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

        // The service's id, asked for by name; the reply's object entry holds it last.
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGetService);
        const std::string& name = peer_->serviceName();
        ASSERT_TRUE(call_->send(header, name.data(), name.size()));
        std::vector<uint8_t> reply;
        ASSERT_EQ(call_->read(&header, &reply), RawConnection::Read::kFrame);
        ASSERT_EQ(header.code, static_cast<uint32_t>(STATUS_OK));
        ASSERT_GE(reply.size(), sizeof serviceId_);
        std::memcpy(&serviceId_, reply.data() + reply.size() - sizeof serviceId_,
                    sizeof serviceId_);
    }

    // kCallBack on the service with a binder said to come from this process's endpoint
    // under `ownerToken`.
    void sendCallBackForwardedFrom(uint64_t ownerToken) {
        ForwardedBinder forwarded;
        forwarded.ownerToken = ownerToken;
        forwarded.ownerPid = ::getpid();
        forwarded.object = 1;
        const std::vector<uint8_t> request = callBackWithForwarded(forwarded, 3);
        FrameHeader transaction;
        transaction.type = static_cast<uint16_t>(FrameType::kTransaction);
        transaction.code = kCallBack;
        transaction.target = serviceId_;
        transaction.forwardCount = 1;
        ASSERT_TRUE(call_->send(transaction, request.data(), request.size()));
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

TEST_F(ReviewTest, AForwardedOwnerThatLetsNoConnectionThroughCostsOneBoundedRefusal) {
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

TEST_F(ReviewTest, AConnectToAnOwnerThatDoesNotAnswerKeepsNoOtherConnectWaiting) {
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

TEST_F(ReviewTest, FreshTokensBuyAProcessNoMoreLifelinesThanItsLimit) {
    // This process has two already: its transport's and the hostile one's.
    std::vector<std::unique_ptr<RawConnection>> lifelines;
    const std::string path = listingPath(peer_->serviceName());
    for (size_t i = 2; i < binder_host::ipc::kMaxLifelinesPerProcess; ++i) {
        lifelines.push_back(std::make_unique<RawConnection>(path));
        ASSERT_TRUE(lifelines.back()->hello(ConnectionKind::kLifeline, freshToken()));
        ASSERT_EQ(lifelines.back()->answer(), RawConnection::Answer::kAck) << "lifeline " << i;
    }
    RawConnection oneMore(path);
    ASSERT_TRUE(oneMore.hello(ConnectionKind::kLifeline, freshToken()));
    EXPECT_EQ(oneMore.answer(), RawConnection::Answer::kClosed);
    expectPeerServes();
}

// The socket file a service's name is published at: FNV-1a of the name, in hex.
std::string serviceSocketPath(const std::string& instance) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : instance) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return directory() + "/svh." + hex(hash);
}

TEST(ReviewPublishTest, AServiceSocketThatAcceptsNothingIsLiveForAProcessPublishingTheName) {
    const std::string name = "review." + std::to_string(::getpid()) + ".busy";
    const std::string path = serviceSocketPath(name);
    SocketAcceptingNothing busy(path);
    ASSERT_TRUE(busy.full());
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    // Its owner may be stopped, not dead: the name stays its own.
    ndk::SpAIBinder object(newObject());
    EXPECT_EQ(AServiceManager_addService(object.rawHandle(), name.c_str()), EX_ILLEGAL_STATE);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the busy socket was replaced";
}

}  // namespace
}  // namespace transport_test
