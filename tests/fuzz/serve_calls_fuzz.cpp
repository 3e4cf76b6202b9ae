// A peer's byte stream into the serving of calls: the bytes arrive on a real socket pair as
// an incoming call connection of a peer that holds two objects of ours, and
// serveConnection turns them into dispatches exactly as a serving thread does, nested
// calls back to the peer and the replies it sends included. Whatever the bytes, what we
// send back is well-formed, and once the connection and the peer are gone, every binder,
// parcel and status made for them is gone and no descriptor is left open.
//
// Input: one control byte (bits 0-1: descriptors attached to the stream's first byte, 0 to
// 3), then the stream.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <binder_host/testing.h>
#include <test_support/live_counts.h>
#include <test_support/temp_dir.h>

#include "binder.h"
#include "fuzz_input.h"
#include "parcel_allocators.h"
#include "socket/call_connection.h"
#include "socket/calls.h"
#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/peer.h"
#include "socket/transport.h"
#include "socket/unique_fd.h"

namespace {

using namespace binder_host::ipc;
using orvek_fuzz::require;

// What the fuzzed peer can call on the two objects it holds (ids 1 and 2).
constexpr transaction_code_t kEcho = FIRST_CALL_TRANSACTION + 0;      // int32, string, bytes
constexpr transaction_code_t kCallBack = FIRST_CALL_TRANSACTION + 1;  // a binder to call

// A peer that never dies, so the objects keep their ids from one input to the next.
constexpr uint64_t kAnchorPeer = 0xa5c4012e;

AIBinder* gObjects[2];
int gDevNull = -1;
orvek_test::LiveCounts gBaseline;

binder_status_t echo(const AParcel* in, AParcel* out) {
    int32_t number = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    binder_status_t status = AParcel_readInt32(in, &number);
    if (status == STATUS_OK) status = AParcel_readString(in, &text, orvek_fuzz::allocateString);
    if (status == STATUS_OK) status = AParcel_readByteArray(in, &bytes, orvek_fuzz::allocateBytes);
    if (status != STATUS_OK) return status;
    if (!text.empty()) text.pop_back();  // the allocator is asked for the terminator too
    status = AParcel_writeInt32(out, number);
    if (status == STATUS_OK) {
        status = AParcel_writeString(out, text.data(), static_cast<int32_t>(text.size()));
    }
    if (status == STATUS_OK) {
        status = AParcel_writeByteArray(out, reinterpret_cast<const int8_t*>(bytes.data()),
                                        static_cast<int32_t>(bytes.size()));
    }
    return status;
}

// Calls the binder it is given (a nested call when it is the peer's), and sends back the
// outcome, that binder and itself.
binder_status_t callBack(AIBinder* self, const AParcel* in, AParcel* out) {
    AIBinder* target = nullptr;
    binder_status_t status = AParcel_readStrongBinder(in, &target);
    if (status != STATUS_OK) return status;
    binder_status_t outcome = STATUS_UNEXPECTED_NULL;
    if (target != nullptr) {
        // Made by hand: the peer's binder has no class here, so no token is prepared.
        AParcel* request = AParcel_create();
        outcome = AParcel_writeInt32(request, 7);
        AParcel* reply = nullptr;
        if (outcome == STATUS_OK) outcome = AIBinder_transact(target, kEcho, &request, &reply, 0);
        AParcel_delete(request);
        if (reply != nullptr) {
            int32_t ignored;
            AParcel_readInt32(reply, &ignored);
            AParcel_delete(reply);
        }
    }
    status = AParcel_writeInt32(out, outcome);
    if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, target);
    if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, self);
    if (target != nullptr) AIBinder_decStrong(target);
    return status;
}

// Dispatches running on this thread at once: the peer's request and the ones it nests
// inside our calls back. Each level is a stack frame of the serving thread.
int gDepth = 0;

binder_status_t onTransact(AIBinder* self, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    ++gDepth;
    require(gDepth <= 1 + static_cast<int>(kMaxNestedRequests),
            "a peer nests requests no deeper than kMaxNestedRequests");
    binder_status_t status = STATUS_UNKNOWN_TRANSACTION;
    if (code == kEcho) status = echo(in, out);
    if (code == kCallBack) status = callBack(self, in, out);
    --gDepth;
    return status;
}

void* onCreate(void* args) { return args; }
void onDestroy(void*) {}

binder_status_t onDump(AIBinder*, int fd, const char** args, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (fd >= 0 && ::write(fd, args[i], std::strlen(args[i])) < 0) return STATUS_OK;
    }
    return STATUS_OK;
}

// Reads what the serving side sends back until it closes, and checks each frame.
void readReplies(int socket) {
    FrameReader reader;
    Frame frame;
    while (true) {
        const binder_status_t status = reader.readFrame(socket, &frame);
        if (status == STATUS_DEAD_OBJECT) return;
        require(status == STATUS_OK, "what we send back is well-formed");
        const auto type = static_cast<FrameType>(frame.header.type);
        require(type == FrameType::kReply || type == FrameType::kTransaction ||
                        type == FrameType::kForwardAck,
                "only replies, nested calls and acknowledgements go back");
        require(frame.header.fdCount == 0, "nothing here sends descriptors");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvek_test::binderDirectory();
    gDevNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    require(gDevNull >= 0, "open /dev/null");

    AIBinder_Class* clazz = AIBinder_Class_define("fuzz.IEcho", onCreate, onDestroy, onTransact);
    AIBinder_Class_setOnDump(clazz, onDump);
    Transport& transport = Transport::instance();
    for (AIBinder*& object : gObjects) {
        object = AIBinder_new(clazz, nullptr);
        require(transport.exports().exportTo(object->asLocal(), kAnchorPeer) != 0, "export");
    }
    require(AServiceManager_addService(gObjects[0], "fuzz.echo") == EX_NONE, "addService");
    gBaseline = orvek_test::LiveCounts::now();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t nextToken = 1;
    const int lowestFree = orvek_fuzz::lowestFreeDescriptor();
    Transport& transport = Transport::instance();
    {
        const uint64_t token = nextToken++;
        auto peer = std::make_shared<Peer>(token, ::getpid(),
                                           transport.endpointPathOf(token, ::getpid()));
        for (AIBinder* object : gObjects) transport.exports().exportTo(object->asLocal(), token);

        int ends[2];
        require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
        UniqueFd peerEnd(ends[0]);
        orvek_fuzz::FuzzInput input(data, size);
        const int fdCount = input.take<uint8_t>() & 3;
        size_t length = 0;
        const uint8_t* stream = input.bytes(input.remaining(), &length);
        require(orvek_fuzz::sendAttaching(peerEnd.get(), stream, length, gDevNull, fdCount),
                "the whole stream fits the socket's buffer (-max_len)");
        ::shutdown(peerEnd.get(), SHUT_WR);
        std::thread replies(readReplies, peerEnd.get());
        {
            CallConnection connection(Transport::instance().callLinks(), UniqueFd(ends[1]), peer,
                                      PeerCredentials{::getpid(), ::getuid()});
            serveConnection(connection);
        }
        replies.join();
        // The peer's end: its references go and its binders here die.
        transport.peerDied(peer);
    }
    require(orvek_test::LiveCounts::now() == gBaseline, "every object made for the input is gone");
    require(orvek_fuzz::lowestFreeDescriptor() == lowestFree, "no descriptor leaks");
    return 0;
}
