// Whether a connection a peer opens is admitted to its hello's answer, and why not.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "socket/frame.h"
#include "socket/socket_io.h"

namespace binder_host::ipc {

// The checks every connection accepted here passes before its hello is answered, in one
// place: what a peer claims is checked against the kernel's view of it (SO_PEERCRED), and a
// call connection against the process that holds its token. Each returns the first check
// that failed, kAdmitted when none did; a refused connection is closed unanswered, which
// ends nothing else. The caps of the shared pools stay with the pieces that count them
// (PendingHellos, the transport's lifelines, ServingPool, GrantIndex), all by the rule of
// ProcessShares. Pure functions: any thread.
enum class Admission {
    kAdmitted,
    kNotAHello,          // the first frame is no hello, or more follows it unanswered
    kWrongVersion,       // a protocol version this process does not speak
    kNoToken,            // token 0, which no endpoint has
    kOwnToken,           // this process's own token
    kCredentialsDiffer,  // the pid or uid it claims is not the kernel's
    kUnknownKind,        // neither lifeline, call connection, lookup nor monitor
    kNoLifeline,         // a call connection without a live lifeline of its token and pid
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

}  // namespace binder_host::ipc
