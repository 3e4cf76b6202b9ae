// A hostile process of the same user that names, as the owner of a binder it passes on, an
// endpoint of its own making that never lets a connection through. The receiver's wait for
// that owner is bounded: it ends with a refusal of the one call, and the receiver goes on
// serving everyone, the hostile process included.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>

#include "parcel.h"
#include "peer_process.h"
#include "raw_connection.h"
#include "socket/frame.h"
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
            FrameHeader hello;
            if (::recv(accepted_, &hello, sizeof hello, MSG_WAITALL) != sizeof hello) return;
            FrameHeader ack;
            ack.type = static_cast<uint16_t>(FrameType::kHelloAck);
            ack.length = sizeof(binder_host::ipc::HelloPayload);
            ::send(accepted_, &ack, sizeof ack / 2, MSG_NOSIGNAL);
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

private:
    const std::string path_;
    int listener_ = -1;
    bool listening_ = false;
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

TEST(ReviewTest, AForwardedOwnerThatLetsNoConnectionThroughCostsOneBoundedRefusal) {
    const std::string name = "review." + std::to_string(::getpid()) + ".owner";
    PeerProcess peer(name);
    ASSERT_EQ(peer.error(), "");
    ndk::SpAIBinder service(peer.service());
    ASSERT_NE(service.rawHandle(), nullptr);

    const uint64_t token = 0x7e71e00000000000ull + (static_cast<uint64_t>(::getpid()) << 8);
    RawConnection lifeline(listingPath(name));
    ASSERT_TRUE(lifeline.hello(ConnectionKind::kLifeline, token));
    ASSERT_EQ(lifeline.answer(), RawConnection::Answer::kAck);
    RawConnection call(listingPath(name));
    ASSERT_TRUE(call.hello(ConnectionKind::kCall, token));
    ASSERT_EQ(call.answer(), RawConnection::Answer::kAck);

    // The service's id, asked for by name; the reply's object entry holds it last.
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kGetService);
    ASSERT_TRUE(call.send(header, name.data(), name.size()));
    std::vector<uint8_t> reply;
    ASSERT_EQ(call.read(&header, &reply), RawConnection::Read::kFrame);
    ASSERT_EQ(header.code, static_cast<uint32_t>(STATUS_OK));
    ASSERT_GE(reply.size(), sizeof(uint64_t));
    uint64_t serviceId;
    std::memcpy(&serviceId, reply.data() + reply.size() - sizeof serviceId, sizeof serviceId);

    // Endpoints of this process under other tokens: the owners the requests name.
    struct Row {
        const char* what;
        bool acceptsNothing;  // or answers the hello with part of a frame
    };
    const Row kRows[] = {
            {"a listener whose backlog is full", true},
            {"a hello answered with half a header", false},
    };
    uint64_t ownerToken = token;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ++ownerToken;
        const std::string path =
                directory() + "/proc." + std::to_string(::getpid()) + "." + hex(ownerToken);
        std::unique_ptr<SocketAcceptingNothing> silent;
        std::unique_ptr<SocketAnsweringPart> partial;
        if (row.acceptsNothing) {
            silent = std::make_unique<SocketAcceptingNothing>(path);
            ASSERT_TRUE(silent->full());
        } else {
            partial = std::make_unique<SocketAnsweringPart>(path);
            ASSERT_TRUE(partial->ready());
        }
        ForwardedBinder forwarded;
        forwarded.ownerToken = ownerToken;
        forwarded.ownerPid = ::getpid();
        forwarded.object = 1;
        const std::vector<uint8_t> request = callBackWithForwarded(forwarded, 3);
        FrameHeader transaction;
        transaction.type = static_cast<uint16_t>(FrameType::kTransaction);
        transaction.code = kCallBack;
        transaction.target = serviceId;
        transaction.forwardCount = 1;
        ASSERT_TRUE(call.send(transaction, request.data(), request.size()));

        // The binder cannot be had: the call fails as for an owner that is gone, once the
        // connect to it or its answer has waited its bound.
        ASSERT_EQ(readWithin(call, 3, &header), RawConnection::Read::kFrame)
                << "the serving thread still waits for the owner";
        EXPECT_EQ(header.type, static_cast<uint16_t>(FrameType::kReply));
        EXPECT_EQ(static_cast<int32_t>(header.code), STATUS_DEAD_OBJECT);
    }

    int32_t value = 0;
    std::string text;
    EXPECT_EQ(echo(service.rawHandle(), 9, "after", &value, &text), STATUS_OK);
    EXPECT_EQ(value, 9);
}

}  // namespace
}  // namespace transport_test
