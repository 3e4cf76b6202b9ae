// A peer that answers each of our calls back with another nested request: the serving
// thread's stack grows with each level, so past kMaxNestedRequests the peer is ended.
// Driven over a socket pair straight into serveConnection, as a serving thread runs it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include "binder.h"
#include "socket/call_connection.h"
#include "socket/calls.h"
#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/peer.h"
#include "socket/socket_codec.h"
#include "socket/transport.h"
#include "socket/unique_fd.h"
#include "wire.h"

namespace binder_host::ipc {
namespace {

constexpr transaction_code_t kCallBack = FIRST_CALL_TRANSACTION;
int gDepth = 0;
int gDeepest = 0;

// Calls back the binder it is given, as a service calls a client's callback.
binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel*) {
    if (code != kCallBack) return STATUS_UNKNOWN_TRANSACTION;
    ++gDepth;
    gDeepest = std::max(gDeepest, gDepth);
    AIBinder* target = nullptr;
    binder_status_t status = AParcel_readStrongBinder(in, &target);
    if (status == STATUS_OK && target != nullptr) {
        AParcel* request = AParcel_create();
        AParcel* reply = nullptr;
        status = AIBinder_transact(target, kCallBack, &request, &reply, 0);
        AParcel_delete(reply);
        AIBinder_decStrong(target);
    }
    --gDepth;
    return status;
}

// Every binder of the request travels as the peer's object 7.
class PeerObjectCodec final : public WireCodec {
public:
    binder_status_t encodeBinder(AIBinder*, WireObject* object) override {
        *object = {kSenderBinder, 7};
        return STATUS_OK;
    }
    binder_status_t decodeBinder(const WireObject&, AIBinder**) override {
        return STATUS_INVALID_OPERATION;
    }
    binder_status_t encodeFd(int, WireObject*) override { return STATUS_INVALID_OPERATION; }
    binder_status_t decodeFd(const WireObject&, int*) override { return STATUS_INVALID_OPERATION; }
};

TEST(NestedRequests, APeerNestingPastTheLimitIsEndedAtTheLimit) {
    AIBinder_Class* clazz = AIBinder_Class_define("test.INested", nullptr, nullptr, onTransact);
    AIBinder* object = AIBinder_new(clazz, nullptr);
    Transport& transport = Transport::instance();
    constexpr uint64_t kToken = 0x5e57ed;
    auto peer = std::make_shared<Peer>(kToken, ::getpid(), transport.endpointPathOf(kToken, 1));
    const uint64_t id = transport.exports().exportTo(object->asLocal(), kToken);

    // One request, sent once more for each level: the peer never answers, it nests.
    AParcel* request = AParcel_create();
    AParcel_writeString(request, "test.INested", 12);
    AParcel_writeStrongBinder(request, object);
    PeerObjectCodec codec;
    ByteBuffer parcel;
    ASSERT_EQ(encodeParcel(*request, codec, &parcel), STATUS_OK);
    AParcel_delete(request);
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kTransaction);
    header.length = static_cast<uint32_t>(parcel.size());
    header.code = kCallBack;
    header.target = id;
    std::vector<uint8_t> stream;
    const size_t levels = kMaxNestedRequests + 20;
    for (size_t i = 0; i < levels; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
        stream.insert(stream.end(), bytes, bytes + sizeof header);
        stream.insert(stream.end(), parcel.data(), parcel.data() + parcel.size());
    }

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd peerEnd(ends[0]);
    // The peer writes its stream and reads what comes back, on its own thread.
    size_t nestedCalls = 0;
    std::thread peerThread([&] {
        size_t sent = 0;
        while (sent < stream.size()) {
            const ssize_t n =
                    ::send(peerEnd.get(), stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(peerEnd.get(), SHUT_WR);  // then it has nothing more to say
        FrameReader reader;
        Frame frame;
        while (reader.readFrame(peerEnd.get(), &frame) == STATUS_OK) {
            if (frame.header.type == static_cast<uint16_t>(FrameType::kTransaction)) {
                ++nestedCalls;
            }
        }
    });
    {
        CallConnection connection(Transport::instance().callLinks(), UniqueFd(ends[1]), peer,
                                  PeerCredentials{::getpid(), ::getuid()});
        serveConnection(connection);
    }
    ::shutdown(peerEnd.get(), SHUT_RDWR);
    peerThread.join();

    EXPECT_FALSE(peer->alive()) << "a peer nesting past the limit is ended";
    // The first request and kMaxNestedRequests nested in it ran; the next one did not.
    EXPECT_EQ(gDeepest, static_cast<int>(kMaxNestedRequests) + 1);
    EXPECT_EQ(nestedCalls, kMaxNestedRequests + 1);
    EXPECT_EQ(gDepth, 0);
    transport.peerDied(peer);
    AIBinder_decStrong(object);
}

}  // namespace
}  // namespace binder_host::ipc
