// Whether what a peer asks for is admitted (a connection's hello, a lifeline, a call
// connection, a grant, an acquire), and why not.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "socket/frame.h"
#include "socket/process_shares.h"
#include "socket/socket_io.h"

namespace binder_host::ipc {

// Every admission decision of the transport, in one place. What a peer claims is checked
// against the kernel's view of it (SO_PEERCRED), a call connection against the process that
// holds its token, and one more holding of a shared pool (a connection awaiting its hello,
// a lifeline, a call connection, a grant) against the pool's caps by one fairness rule
// (admitShare). Each returns the first check that failed, kAdmitted when none did. The
// counts stay with the pieces that keep them (PendingHellos, Transport::acceptLifeline,
// ServingPool, GrantIndex, ExportTable), which ask here and carry out the verdict: a
// refused connection is closed unanswered, which ends nothing else; a refused grant is
// answered STATUS_NO_MEMORY; an acquire of what was never granted ends its peer. Pure
// functions: any thread (the caller guards the counts it hands in).
enum class Admission {
    kAdmitted,
    kNotAHello,          // the first frame is no hello, or more follows it unanswered
    kWrongVersion,       // a protocol version this process does not speak
    kNoToken,            // token 0, which no endpoint has
    kOwnToken,           // this process's own token
    kCredentialsDiffer,  // the pid or uid it claims is not the kernel's
    kUnknownKind,        // neither lifeline, call connection, lookup nor monitor
    kNoLifeline,         // a call connection without a live lifeline of its token and pid
    kProcessCapReached,  // its process holds the pool's per-process cap already
    kPoolFull,           // the pool's total is reached and no process holds two more
    kTokenTaken,         // a lifeline for a token another live process presented first
    kObjectGone,         // an acquire of an object no peer holds any more
    kGrantWithdrawn,     // an acquire whose grant was withdrawn to make room for another's
    kNotGranted,         // an acquire of an object never granted to it
    kOtherUser,          // a monitor whose effective uid is not this process's
    kNoRoomToMonitor,    // every monitor slot taken by monitors that read
};

// A fixed English name of each, for tests and traces.
const char* admissionName(Admission admission);

// The first frame of a connection: a hello, whole, with nothing after it.
Admission admitHelloFrame(const FrameHeader& header, bool moreBuffered);
// The hello against this process's token and the connection's kernel credentials.
Admission admitHello(const HelloPayload& hello, uint64_t ownToken,
                     const PeerCredentials& credentials);
// A call connection, whose hello passed: `lifelinePid` is the pid of the live peer holding
// its token here, 0 when there is none.
Admission admitCallConnection(pid_t lifelinePid, const PeerCredentials& credentials);
// A monitor, whose hello passed: only this process's own user (the kernel's effective uid,
// root included only when this process runs as root) reads its trace, whoever else can reach
// the directory; `room` says whether a monitor slot is free or would be given up.
Admission admitMonitor(const PeerCredentials& credentials, uid_t ownUid, bool room);

// A decision on one more holding of a shared pool.
struct Verdict {
    Admission reason = Admission::kAdmitted;
    // The process that must give one up before the newcomer's is counted, or 0.
    pid_t givesWay = 0;
    bool admitted() const { return reason == Admission::kAdmitted; }
};

// The fairness rule of every pool shared by processes: at most `perProcess` each; when
// `total` is reached, the process holding the most gives way (its owner ends one of its, and
// it may come back), provided it holds at least two more than the newcomer, so a process
// holding less than its fair share gets in while any holds more, and the two never trade
// places back and forth. `pid` is the newcomer's kernel pid; nothing is counted.
Verdict admitShare(const ProcessShares& shares, pid_t pid, ProcessShares::Limits limits);

// A lifeline of process `pid` for a token that the live process `tokenHolder` presented
// first (0: none has), within the lifelines' pool `lifelines`: a token belongs to the
// process that presented it first, so fresh tokens buy a process no more than its share.
Verdict admitLifeline(const ProcessShares& lifelines, pid_t pid, pid_t tokenHolder,
                      ProcessShares::Limits limits);

// What an acquire found of its grant (GrantIndex::take uses it up when there is one).
enum class GrantFound { kGranted, kWithdrawn, kNone };
// An acquire of an object of ours: `exported` when any peer still holds it.
Admission admitAcquire(bool exported, GrantFound grant);

}  // namespace binder_host::ipc
