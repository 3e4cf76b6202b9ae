#include "socket/calls.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "binder.h"
#include "calling_identity.h"
#include "parcel.h"
#include "socket/call_connection.h"
#include "socket/call_ids.h"
#include "socket/call_links.h"
#include "socket/export_table.h"
#include "socket/frame.h"
#include "socket/peer.h"
#include "socket/remote_table.h"
#include "socket/socket_binder.h"
#include "socket/socket_codec.h"
#include "socket/socket_io.h"
#include "socket/thread_state.h"
#include "trace.h"
#include "wire.h"

namespace binder_host::ipc {
namespace {

bool isRequest(uint16_t type) {
    return type == static_cast<uint16_t>(FrameType::kTransaction) ||
           type == static_cast<uint16_t>(FrameType::kAcquire) ||
           type == static_cast<uint16_t>(FrameType::kGetService) ||
           type == static_cast<uint16_t>(FrameType::kGrant);
}

// The peer broke the protocol: it is dead to us.
binder_status_t broken(CallConnection& connection) {
    connection.links().peerDied(connection.peer());
    return STATUS_DEAD_OBJECT;
}

// The end of a call connection's stream from the caller's side: its serving side closes it
// only when its process dies or gives up on us.
binder_status_t lost(CallConnection& connection, binder_status_t status) {
    if (status == STATUS_DEAD_OBJECT || status == STATUS_BAD_VALUE) return broken(connection);
    return status;
}

binder_status_t serveRequest(CallConnection& connection, Frame& frame);

// What an exchange on this thread's own connection gives when the serving side ended it
// between requests (kGiveWay): the request was not served, and goes again on a new
// connection. Never returned past this file.
constexpr binder_status_t kGaveWay = STATUS_UNKNOWN_ERROR + 100;

// After a send that failed: whether the serving side's last frame is the notice that it
// gave way (it shuts the connection down right after sending it).
bool noticeOfGivingWay(CallConnection& connection) {
    FrameReader& reader = connection.reader();
    while (true) {
        Frame frame;
        switch (reader.next(&frame)) {
            case FrameReader::Parse::kFrame:
                return frame.header.type == static_cast<uint16_t>(FrameType::kGiveWay);
            case FrameReader::Parse::kMalformed:
                return false;
            case FrameReader::Parse::kNeedMore:
                break;
        }
        if (reader.fill(connection.fd(), /*wait=*/false) != STATUS_OK) return false;
    }
}

// A send on this thread's own connection failed: it gave way, or is lost.
binder_status_t sendFailed(CallConnection& connection, binder_status_t status) {
    if (status == STATUS_DEAD_OBJECT && noticeOfGivingWay(connection)) return kGaveWay;
    return lost(connection, status);
}

// Requests this thread is serving inside its own calls (maxNestedRequests). Initial-exec,
// like the other thread-locals of the call path.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t tNestedRequests = 0;

// Reads frames until one of type `awaited`, serving the requests the peer sends meanwhile
// (it calls back into this process while it serves our call).
binder_status_t readUntil(CallConnection& connection, FrameType awaited, Frame* frame) {
    for (bool first = true;; first = false) {
        binder_status_t status = connection.readFrame(frame);
        if (status != STATUS_OK) return lost(connection, status);
        const uint16_t type = frame->header.type;
        if (type == static_cast<uint16_t>(awaited)) return STATUS_OK;
        // Only ever the first frame after our request, which it did not serve. Anywhere
        // else (after a nested request, or while it waits for our acknowledgement) it would
        // have us send again a request already being served: the peer broke the protocol.
        if (type == static_cast<uint16_t>(FrameType::kGiveWay)) {
            return first && awaited == FrameType::kReply ? kGaveWay : broken(connection);
        }
        if (!isRequest(type) || tNestedRequests >= connection.links().limits().maxNestedRequests) {
            return broken(connection);
        }
        ++tNestedRequests;
        status = serveRequest(connection, *frame);
        --tNestedRequests;
        // A nested request's own exchange never gives way for the one it is nested in.
        if (status == kGaveWay) return broken(connection);
        if (status != STATUS_OK) return status;
    }
}

// The forwarded-binder table at the end of a frame's payload, copied out because the
// payload has no alignment. Rare, so the allocation does not matter.
std::vector<ForwardedBinder> forwardedTableOf(const Frame& frame) {
    std::vector<ForwardedBinder> table(frame.header.forwardCount);
    const size_t bytes = table.size() * sizeof(ForwardedBinder);
    if (bytes > 0) std::memcpy(table.data(), frame.payload + frame.header.length - bytes, bytes);
    return table;
}

size_t parcelBytesOf(const Frame& frame) {
    return frame.header.length - frame.header.forwardCount * sizeof(ForwardedBinder);
}

// This process's own reference at the owner of each forwarded binder of the frame that it
// does not hold yet, connecting the owner when needed, taken while the sender still holds
// the binder (it waits for our reply or kForwardAck), so before the decode hands any out.
// An owner that refuses one as never granted to this process fails the frame like an
// object gone: either the sender forged the entry or the owner lies, and we cannot tell
// which, so neither is ended and the object stays out of reach.
binder_status_t acquireForwarded(CallLinks& links, SocketCodec& codec,
                                 const std::vector<ForwardedBinder>& table) {
    for (size_t index : codec.toAcquire()) {
        const ForwardedBinder& entry = table[index];
        std::shared_ptr<Peer> owner;
        binder_status_t status = links.connectPeer(entry.ownerToken, entry.ownerPid, &owner);
        if (status != STATUS_OK) return status;
        status = acquireAt(links, owner, entry.object);
        if (status == kAcquireRefused) return STATUS_DEAD_OBJECT;
        if (status != STATUS_OK) return status;
        AIBinder* binder = links.codecContext().remotes.obtain(owner, entry.object);
        if (binder == nullptr) return STATUS_NO_MEMORY;
        codec.acquired(index, binder);
    }
    return STATUS_OK;
}

// Decodes a frame's parcel into *parcel. STATUS_DEAD_OBJECT (and the peer dropped) when
// the frame is malformed; otherwise the acquires' or the decode's own status. A sender of forwarded
// binders that gets no reply waits for kForwardAck, sent here whatever the outcome.
binder_status_t decodeFrame(CallConnection& connection, Frame& frame, AParcel* parcel,
                            bool ackForwarded) {
    const std::vector<ForwardedBinder> forwarded = forwardedTableOf(frame);
    SocketCodec codec(connection.links().codecContext(), connection.peer(), &frame,
                      forwarded.data(), forwarded.size());
    binder_status_t status = acquireForwarded(connection.links(), codec, forwarded);
    if (status == STATUS_OK && !codec.malformed()) {
        status = decodeParcel(frame.payload, parcelBytesOf(frame), codec, parcel);
    }
    if (codec.malformed()) return broken(connection);
    if (ackForwarded && codec.receivedForwarded()) {
        FrameHeader ack;
        ack.type = static_cast<uint16_t>(FrameType::kForwardAck);
        const binder_status_t sent = sendFrame(connection.fd(), ack, nullptr, 0);
        if (sent != STATUS_OK) return lost(connection, sent);
    }
    return status;
}

binder_status_t registerGrants(CallLinks& links, const SocketCodec& codec, const Peer& receiver);

// Encodes `parcel` for the peer into the connection's send buffer, forwarded-binder table
// included, and has the owners of forwarded binders grant them to the peer. On failure
// nothing stays counted for the peer.
binder_status_t encodeFrame(CallConnection& connection, const AParcel& parcel, SocketCodec& codec) {
    const Limits& limits = connection.links().limits();
    if (parcel.dataSize() > limits.maxTransactionData) return STATUS_FAILED_TRANSACTION;
    ByteBuffer& bytes = connection.sendBuffer();
    binder_status_t status = encodeParcel(parcel, codec, &bytes);
    if (status == STATUS_OK) {
        if (!codec.forwarded().empty()) {
            bytes.append(codec.forwarded().data(),
                         codec.forwarded().size() * sizeof(ForwardedBinder));
        }
        if (bytes.size() > limits.maxFramePayload) status = STATUS_FAILED_TRANSACTION;
    }
    if (status == STATUS_OK && !codec.forwarded().empty()) {
        status = registerGrants(connection.links(), codec, *connection.peer());
    }
    if (status != STATUS_OK) codec.undoExports();
    return status;
}

binder_status_t sendEncoded(CallConnection& connection, FrameHeader& header, SocketCodec& codec) {
    header.forwardCount = static_cast<uint32_t>(codec.forwarded().size());
    const binder_status_t status = connection.sendPayload(header, codec.fds(), codec.fdCount());
    if (status != STATUS_OK) codec.undoExports();
    return status;
}

// `callId`: the request's, echoed.
binder_status_t sendReply(CallConnection& connection, binder_status_t result, const AParcel& reply,
                          uint64_t callId) {
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kReply);
    header.callId = callId;
    if (reply.startsWithStatusHeader()) header.flags = kReplyStatusHeader;
    SocketCodec codec(connection.links().codecContext(), connection.peer());
    if (result == STATUS_OK) result = encodeFrame(connection, reply, codec);
    binder_status_t status;
    if (result == STATUS_OK) {
        status = sendEncoded(connection, header, codec);
    } else {
        // A failed call's reply carries only its status.
        header.code = static_cast<uint32_t>(result);
        status = sendFrame(connection.fd(), header, nullptr, 0);
    }
    if (status != STATUS_OK) return lost(connection, status);
    if (codec.forwarded().empty()) return STATUS_OK;
    // The reply's binders stay held until the caller holds its own at their owners.
    Frame ack;
    return readUntil(connection, FrameType::kForwardAck, &ack);
}

binder_status_t serveTransaction(CallConnection& connection, Frame& frame) {
    AIBinder* target =
            connection.links().exports().homeFrom(frame.header.target, connection.peer()->token());
    if (target == nullptr) return broken(connection);  // not an object of ours it holds
    const bool oneway = (frame.header.flags & FLAG_ONEWAY) != 0;
    AParcel request;
    binder_status_t result = decodeFrame(connection, frame, &request, /*ackForwarded=*/oneway);
    if (result == STATUS_DEAD_OBJECT && !connection.peer()->alive()) {
        target->decStrong();
        return STATUS_DEAD_OBJECT;
    }
    AParcel reply;
    const bool traced = trace::enabled();
    const trace::Clock::time_point start =
            traced ? trace::Clock::now() : trace::Clock::time_point();
    // A caller that does not number its calls still gets a number here, for the calls
    // made while serving it to name as their parent.
    const uint64_t callId =
            traced && frame.header.callId == 0 ? call_ids::next() : frame.header.callId;
    if (result == STATUS_OK) {
        const call_ids::Serving serving(callId);
        const PeerCredentials& caller = connection.credentials();
        ScopedCallingIdentity identity(CallingIdentity{caller.uid, caller.pid});
        if (oneway) {
            // No conversation: the caller is not waiting, so calls made from here must not
            // go back on its connection.
            result = target->asLocal()->dispatch(frame.header.code, request, &reply,
                                                 frame.header.flags);
        } else {
            ThreadState::Conversation conversation(ThreadState::current(), &connection);
            result = target->asLocal()->dispatch(frame.header.code, request, &reply,
                                                 frame.header.flags);
        }
    }
    if (traced) {
        const AIBinder_Class* clazz = target->getClass();
        trace::Transaction call;
        call.call = callId;
        call.peer = connection.credentials().pid;
        call.descriptor = clazz != nullptr ? clazz->descriptor.c_str() : nullptr;
        call.code = frame.header.code;
        call.flags = frame.header.flags;
        call.request = &request;
        if (result == STATUS_OK && !oneway) call.reply = &reply;
        call.status = result;
        call.start = start;
        trace::transaction("recv", call);
    }
    target->decStrong();
    if (oneway) return STATUS_OK;
    return sendReply(connection, result, reply, frame.header.callId);
}

binder_status_t sendStatus(CallConnection& connection, binder_status_t result) {
    FrameHeader reply;
    reply.type = static_cast<uint16_t>(FrameType::kReply);
    reply.code = static_cast<uint32_t>(result);
    const binder_status_t sent = sendFrame(connection.fd(), reply, nullptr, 0);
    return sent == STATUS_OK ? STATUS_OK : lost(connection, sent);
}

// The peer forwards objects of ours to another process and lets it acquire them.
binder_status_t serveGrant(CallConnection& connection, const Frame& frame) {
    const FrameHeader& header = frame.header;
    const size_t count = header.length / sizeof(uint64_t);
    if (header.length % sizeof(uint64_t) != 0 || count == 0 || count > kMaxGrantedPerFrame ||
        header.fdCount != 0 || header.forwardCount != 0 || header.target == 0 ||
        header.target == connection.links().token()) {
        return broken(connection);
    }
    const uint64_t grantor = connection.peer()->token();
    // Capped by the grantor's process as the kernel knows it, whatever tokens it presents.
    const pid_t grantorPid = connection.credentials().pid;
    const auto receiverPid = static_cast<pid_t>(header.code);
    for (size_t i = 0; i < count; ++i) {
        uint64_t object;
        std::memcpy(&object, frame.payload + i * sizeof object, sizeof object);
        switch (connection.links().exports().grant(object, grantor, header.target, receiverPid,
                                                   grantorPid)) {
            case ExportTable::Grant::kGranted:
                break;
            case ExportTable::Grant::kNotHeld:
                return broken(connection);  // it cannot give what it does not hold
            case ExportTable::Grant::kTooMany:
                return sendStatus(connection, STATUS_NO_MEMORY);
        }
    }
    return sendStatus(connection, STATUS_OK);
}

binder_status_t serveRequest(CallConnection& connection, Frame& frame) {
    switch (static_cast<FrameType>(frame.header.type)) {
        case FrameType::kTransaction:
            return serveTransaction(connection, frame);
        case FrameType::kAcquire: {
            const Peer& peer = *connection.peer();
            // Refusing costs nothing and ends nobody: the asker may have been sent a forged
            // entry, and ending it would let any peer cut it off from us.
            const ExportTable::Acquire acquired = connection.links().exports().acquireFor(
                    frame.header.target, peer.token(), peer.pid());
            binder_status_t answer = STATUS_OK;
            if (acquired == ExportTable::Acquire::kGone) answer = STATUS_DEAD_OBJECT;
            if (acquired == ExportTable::Acquire::kNotGranted) answer = kAcquireRefused;
            return sendStatus(connection, answer);
        }
        case FrameType::kGrant:
            return serveGrant(connection, frame);
        case FrameType::kGetService: {
            const std::string_view instance(reinterpret_cast<const char*>(frame.payload),
                                            frame.header.length);
            AParcel reply;
            AIBinder* binder = connection.links().localService(instance);
            binder_status_t result = STATUS_NAME_NOT_FOUND;
            if (binder != nullptr) {
                result = reply.writeStrongBinder(binder);
                binder->decStrong();
            }
            return sendReply(connection, result, reply, /*callId=*/0);
        }
        default:
            return broken(connection);
    }
}

// What a request that expects a kReply gives: the reply's status (or why there is none), and
// whether the stream is still in step. Anything but the reply read whole (a failed send or
// read, a notice that the connection gave way, a frame out of turn) leaves it out of step:
// what follows on it cannot be trusted to start a frame, so it is closed once no longer used.
struct Replied {
    binder_status_t status;
    bool inStep;
};

// Sends a request that expects a kReply and waits for it; its frame is in *frame.
Replied call(CallConnection& connection, FrameHeader& header, SocketCodec* codec,
             const void* payload, size_t length, Frame* frame) {
    binder_status_t status = codec != nullptr ? sendEncoded(connection, header, *codec)
                                              : sendFrame(connection.fd(), header, payload, length);
    if (status != STATUS_OK) return {sendFailed(connection, status), false};
    status = readUntil(connection, FrameType::kReply, frame);
    if (status != STATUS_OK) return {status, false};
    return {static_cast<binder_status_t>(frame->header.code), true};
}

// An acquire or a grant sent to an owner, and its kReply, all within
// referenceExchangeTimeoutMs. The owner serves these at once and sends nothing before its
// reply, so one that is silent (or stops reading) that long, or sends anything else, broke
// the protocol: it is ended, whichever peer's frame this thread is serving.
Replied exchange(CallConnection& connection, const FrameHeader& header, const void* payload,
                 size_t length, Frame* frame) {
    const int timeoutMs = connection.links().limits().referenceExchangeTimeoutMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    binder_status_t status = sendFrameWithin(connection.fd(), header, payload, length, timeoutMs);
    if (status == STATUS_TIMED_OUT) return {broken(connection), false};
    if (status != STATUS_OK) return {sendFailed(connection, status), false};
    status = connection.readFrameBefore(deadline, frame);
    if (status == STATUS_TIMED_OUT) return {broken(connection), false};
    if (status != STATUS_OK) return {lost(connection, status), false};
    if (frame->header.type == static_cast<uint16_t>(FrameType::kGiveWay)) return {kGaveWay, false};
    if (frame->header.type != static_cast<uint16_t>(FrameType::kReply)) {
        return {broken(connection), false};
    }
    return {static_cast<binder_status_t>(frame->header.code), true};
}

// The thread's connection to `peer`, and on failure of what follows, the end of it.
class ConnectionUse {
public:
    ConnectionUse(CallLinks& links, const std::shared_ptr<Peer>& peer)
        : state_(ThreadState::current()), status_(state_.connectionTo(links, peer, &connection_)) {
        if (status_ == STATUS_OK) state_.beginCall(connection_);
    }
    ~ConnectionUse() {
        if (status_ == STATUS_OK) state_.endCall();
        if (failed_) state_.discard(connection_);
    }
    ConnectionUse(const ConnectionUse&) = delete;
    ConnectionUse& operator=(const ConnectionUse&) = delete;

    binder_status_t status() const { return status_; }
    CallConnection& connection() { return *connection_; }
    // An exchange on it went wrong, so its stream may be cut mid-frame: it is closed once
    // no longer used.
    binder_status_t fail(binder_status_t status) {
        failed_ = true;
        return status;
    }

private:
    ThreadState& state_;
    CallConnection* connection_ = nullptr;
    binder_status_t status_;
    bool failed_ = false;
};

// Runs `attempt` on this thread's connection to `peer`, and once more on a new one when
// the first gave way (kGaveWay: nothing was served). Two in a row that give way fail the
// exchange alone (STATUS_DEAD_OBJECT); the peer stays.
template <typename Attempt>
binder_status_t withConnection(CallLinks& links, const std::shared_ptr<Peer>& peer,
                               Attempt attempt) {
    binder_status_t status = kGaveWay;
    for (int round = 0; round < 2; ++round) {
        ConnectionUse use(links, peer);
        if (use.status() != STATUS_OK) return use.status();
        status = attempt(use);
        if (status != kGaveWay) break;
        // Only the serving side gives way: a peer we serve, waiting on this connection,
        // cannot.
        if (!ThreadState::current().owns(&use.connection())) {
            return use.fail(broken(use.connection()));
        }
        use.fail(status);
    }
    return status == kGaveWay ? STATUS_DEAD_OBJECT : status;
}

// Each owner of a forwarded binder lets the receiver acquire it; one kGrant per owner.
binder_status_t registerGrants(CallLinks& links, const SocketCodec& codec, const Peer& receiver) {
    const std::vector<ForwardedBinder>& forwarded = codec.forwarded();
    const std::vector<std::shared_ptr<Peer>>& owners = codec.forwardedOwners();
    std::vector<bool> done(forwarded.size(), false);
    std::vector<uint64_t> objects;
    for (size_t first = 0; first < forwarded.size(); ++first) {
        if (done[first]) continue;
        objects.clear();
        for (size_t i = first; i < forwarded.size(); ++i) {
            if (owners[i] != owners[first]) continue;
            objects.push_back(forwarded[i].object);
            done[i] = true;
        }
        const binder_status_t status =
                withConnection(links, owners[first], [&](ConnectionUse& use) {
                    FrameHeader header;
                    header.type = static_cast<uint16_t>(FrameType::kGrant);
                    header.target = receiver.token();
                    header.code = static_cast<uint32_t>(receiver.pid());
                    header.length = static_cast<uint32_t>(objects.size() * sizeof(uint64_t));
                    Frame frame;
                    const Replied replied = exchange(use.connection(), header, objects.data(),
                                                     header.length, &frame);
                    if (!replied.inStep) return use.fail(replied.status);
                    if (frame.header.length != 0) return use.fail(broken(use.connection()));
                    return replied.status;
                });
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

binder_status_t transactOn(ConnectionUse& use, SocketBinder& target, transaction_code_t code,
                           const AParcel& request, AParcel* reply, binder_flags_t flags,
                           uint64_t callId) {
    CallConnection& connection = use.connection();
    SocketCodec codec(connection.links().codecContext(), connection.peer());
    binder_status_t status = encodeFrame(connection, request, codec);
    if (status != STATUS_OK) return status;
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kTransaction);
    header.code = code;
    header.flags = flags;
    header.target = target.object();
    header.callId = callId;
    Frame frame;
    if ((flags & FLAG_ONEWAY) != 0) {
        status = sendEncoded(connection, header, codec);
        if (status != STATUS_OK) return use.fail(sendFailed(connection, status));
        if (codec.forwarded().empty()) return STATUS_OK;
        status = readUntil(connection, FrameType::kForwardAck, &frame);
        // The acknowledgement read whole: in step, so the connection serves the next call.
        if (status == STATUS_OK) return STATUS_OK;
        // Not served: what it exported for the peer goes back before it is sent again.
        if (status == kGaveWay) codec.undoExports();
        return use.fail(status);
    }
    const Replied replied = call(connection, header, &codec, nullptr, 0, &frame);
    if (replied.status == kGaveWay) codec.undoExports();
    if (!replied.inStep) return use.fail(replied.status);
    if (replied.status != STATUS_OK) return replied.status;
    status = decodeFrame(connection, frame, reply, /*ackForwarded=*/true);
    if (status == STATUS_DEAD_OBJECT && !connection.peer()->alive()) return use.fail(status);
    if ((frame.header.flags & kReplyStatusHeader) != 0) reply->markStatusHeader();
    return status;
}

}  // namespace

binder_status_t transactOver(CallLinks& links, SocketBinder& target, transaction_code_t code,
                             const AParcel& request, AParcel* reply, binder_flags_t flags) {
    // Taken first, so that a call that fails before it is sent leaves no id behind.
    const uint64_t callId = call_ids::takeOutgoing();
    if (request.dataSize() > links.limits().maxTransactionData) return STATUS_FAILED_TRANSACTION;
    return withConnection(links, target.owner(), [&](ConnectionUse& use) {
        return transactOn(use, target, code, request, reply, flags, callId);
    });
}

binder_status_t acquireAt(CallLinks& links, const std::shared_ptr<Peer>& owner, uint64_t object) {
    return withConnection(links, owner, [&](ConnectionUse& use) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kAcquire);
        header.target = object;
        Frame frame;
        const Replied replied = exchange(use.connection(), header, nullptr, 0, &frame);
        if (!replied.inStep) return use.fail(replied.status);
        if (frame.header.length != 0) return use.fail(broken(use.connection()));
        return replied.status;
    });
}

binder_status_t getServiceFrom(CallLinks& links, const std::shared_ptr<Peer>& owner,
                               std::string_view instance, AIBinder** binder) {
    *binder = nullptr;
    return withConnection(links, owner, [&](ConnectionUse& use) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGetService);
        header.length = static_cast<uint32_t>(instance.size());
        Frame frame;
        const Replied replied =
                call(use.connection(), header, nullptr, instance.data(), instance.size(), &frame);
        if (!replied.inStep) return use.fail(replied.status);
        if (replied.status != STATUS_OK) return replied.status;
        AParcel reply;
        binder_status_t status =
                decodeFrame(use.connection(), frame, &reply, /*ackForwarded=*/true);
        if (status != STATUS_OK) return use.fail(status);
        return reply.readStrongBinder(binder);
    });
}

void serveConnection(CallConnection& connection, RequestTurns* turns) {
    Frame frame;
    while (true) {
        const binder_status_t status = connection.readFrame(&frame);
        // The caller closing its connection is the ordinary end (its thread ended).
        if (status == STATUS_BAD_VALUE) broken(connection);
        if (status != STATUS_OK) return;
        if (!isRequest(frame.header.type)) {
            broken(connection);
            return;
        }
        // A one-way request carrying no forwarded binders expects nothing back, so its
        // sender never learns it should send it again: it is served whatever happened.
        const bool callerWaits =
                frame.header.type != static_cast<uint16_t>(FrameType::kTransaction) ||
                (frame.header.flags & FLAG_ONEWAY) == 0 || frame.header.forwardCount != 0;
        if (turns != nullptr && !turns->beginRequest(callerWaits)) return;
        const binder_status_t served = serveRequest(connection, frame);
        if (turns != nullptr) turns->endRequest();
        if (served != STATUS_OK) return;
        connection.shed();
    }
}

}  // namespace binder_host::ipc
