// The frames that travel on the transport's sockets, and the limits a receiver enforces.
//
// Every frame is a fixed 48-byte header followed by `length` payload bytes; the frame's
// file descriptors (at most kMaxFdsPerFrame) ride with its first byte as SCM_RIGHTS. Both
// ends are processes of one host, so fields are in the host's byte order; the magic word
// catches a stranger or a lost frame boundary.
//
// Connections and what travels on them:
//   - every connection opens with kHello from the connecting side, answered by kHelloAck;
//     each side checks the other's claimed pid and uid against SO_PEERCRED;
//   - a lifeline (one per pair of processes, in either direction) then carries kRelease
//     notices both ways; its closing means the other process is gone;
//   - a call connection carries kTransaction / kAcquire / kGetService / kGrant requests,
//     each answered by one kReply, in both directions (nested calls), plus kForwardAck;
//     its serving side may end it between requests with kGiveWay (serving_pool.h);
//   - a lookup connection (made to a service socket) ends after the kHelloAck;
//   - a monitor connection (made to a process's endpoint by a process of the same user)
//     carries, after the kHelloAck, that process's trace lines as text, one per '\n', and
//     nothing the other way (trace_monitors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "socket/limits.h"

namespace binder_host::ipc {

// The frame's bounds (limits.h, where their reasons are). What a well-formed frame may hold
// stays fixed at compile time: it is the protocol, which every process of a host must agree
// on (a process with a lower bound would end well-behaved peers as malformed), and
// kMaxFdsPerFrame sizes the control buffers that take a frame's descriptors. A call
// connection's reader and its sender take the transport's maxFramePayload and
// maxTransactionData (never above these), so a test can lower them in one process.
inline constexpr std::size_t kMaxTransactionData = kDefaultLimits.maxTransactionData;
inline constexpr std::size_t kMaxFramePayload = kDefaultLimits.maxFramePayload;
inline constexpr std::size_t kMaxFdsPerFrame = kDefaultLimits.maxFdsPerFrame;

inline constexpr uint32_t kFrameMagic = 0x4f424831;  // "OBH1"
inline constexpr uint32_t kProtocolVersion = 3;

enum class FrameType : uint16_t {
    kHello = 1,
    kHelloAck = 2,
    kTransaction = 3,  // target: object id; code, flags: the transaction's
    kReply = 4,        // code: the status; payload: the encoded reply when it is STATUS_OK;
                       // flags: kReplyStatusHeader or 0
    kAcquire = 5,      // target: an object id granted to the sender; answered by kReply
    kGetService = 6,   // payload: the instance name; answered by kReply carrying the binder
    kRelease = 7,      // target: object id, code: how many references the sender gives back
    kForwardAck = 8,   // the receiver of forwarded binders has acquired them
    kGrant = 9,        // target, code: the receiver's token and pid; payload: object ids
    // The serving side closes this call connection between requests, its process holding
    // the most of the serving side's call connections: a request sent on it was not served
    // and goes again on a new connection. Sent without waiting; the last frame on it.
    kGiveWay = 10,
};

// A kReply's flag: the reply parcel begins with a status header (its writer wrote one at
// its start), which a tracing caller decodes. Only a hint for the trace: nothing else
// trusts it.
inline constexpr uint32_t kReplyStatusHeader = 0x1;

struct FrameHeader {
    uint32_t magic = kFrameMagic;
    uint16_t type = 0;
    uint16_t fdCount = 0;
    uint32_t length = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    // Entries of the forwarded-binder table at the end of the payload (ForwardedBinder).
    uint32_t forwardCount = 0;
    uint64_t target = 0;
    // A kTransaction's call id, which its kReply echoes, so that the caller's and the
    // callee's trace lines name the same call; 0 when the sender does not number its calls
    // (it numbers them while its trace is on) and on every other frame.
    uint64_t callId = 0;
    // Bytes of the payload carried in a sealed memfd, the frame's last descriptor, instead
    // of inline; 0 when the whole payload is inline. Only a kTransaction or kReply may
    // carry one, and then its whole payload: `length` is 0 (sealed_payload.h).
    uint32_t sealedLength = 0;
    uint32_t zero = 0;
};
static_assert(sizeof(FrameHeader) == 48, "the header is part of the protocol");

// A binder of a third process that the sender passes on: the owner's identity and the
// object's id there. Before the frame leaves, the sender registers the grant with the
// owner (kGrant: these objects, for that receiver, answered by kReply); the receiver then
// acquires its own reference from the owner before the decode returns, which the owner
// allows only against such a grant. A reply or one-way transaction that carries any is answered by
// kForwardAck once the receiver holds its references, and only then does the sender let
// go of its own; a two-way request keeps its own until the reply anyway.
struct ForwardedBinder {
    uint64_t ownerToken = 0;
    int32_t ownerPid = 0;
    uint32_t zero = 0;
    uint64_t object = 0;
};
static_assert(sizeof(ForwardedBinder) == 24, "the table is part of the protocol");
inline constexpr std::size_t kMaxForwardedPerFrame = kDefaultLimits.maxForwardedPerFrame;
// A kGrant names at most this many objects (uint64 ids, the whole payload).
inline constexpr std::size_t kMaxGrantedPerFrame = kDefaultLimits.maxGrantedPerFrame;

// Whether a header could start a frame from a well-behaved peer.
bool isWellFormed(const FrameHeader& header);

enum class ConnectionKind : uint32_t { kLifeline = 1, kCall = 2, kLookup = 3, kMonitor = 4 };

// The payload of kHello (the connecting process) and of kHelloAck (the accepting one).
// pid and uid must be what the kernel reports for the socket (SO_PEERCRED), or the hello
// is refused; a token belongs to the first process that presents it to us, until that
// process's lifeline closes.
struct HelloPayload {
    uint32_t version = kProtocolVersion;
    uint32_t kind = 0;
    uint64_t token = 0;  // the process's random identity; its endpoint is named after it
    int32_t pid = 0;
    uint32_t uid = 0;  // effective
};
static_assert(sizeof(HelloPayload) == 24, "the hello is part of the protocol");

}  // namespace binder_host::ipc
