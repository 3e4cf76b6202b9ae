/*
 * Decides who may connect, monitor or acquire an object, and puts each outcome into words. The
 * functions judge their arguments alone and change nothing; the caller must carry out the answer.
 * A hello is judged in two steps, its frame header first and then its payload, because the header
 * check settles that the payload has the size of a HelloPayload. Lifelines share the pool rules of
 * admitShare, whose Verdict can also name a process that has to give way.
 */
#include "socket/admission.h"

namespace binder_host::ipc {

const char* admissionName(Admission admission) {
    switch (admission) {
        case Admission::kAdmitted:
            return "admitted";
        case Admission::kNotAHello:
            return "not a hello";
        case Admission::kWrongVersion:
            return "wrong protocol version";
        case Admission::kNoToken:
            return "no token";
        case Admission::kOwnToken:
            return "this process's own token";
        case Admission::kCredentialsDiffer:
            return "pid or uid differ from the kernel's";
        case Admission::kUnknownKind:
            return "unknown connection kind";
        case Admission::kNoLifeline:
            return "no lifeline of its token and pid";
        case Admission::kProcessCapReached:
            return "its process's cap reached";
        case Admission::kPoolFull:
            return "the pool is full and none holds two more";
        case Admission::kTokenTaken:
            return "its token is another process's";
        case Admission::kObjectGone:
            return "the object is gone";
        case Admission::kGrantWithdrawn:
            return "its grant was withdrawn";
        case Admission::kNotGranted:
            return "never granted";
        case Admission::kOtherUser:
            return "a monitor of another user";
        case Admission::kNoRoomToMonitor:
            return "no room for another monitor";
    }
    // Reached only by a value that is none of the enumerators above.
    return "?";
}

Admission admitHelloFrame(const FrameHeader& header, bool moreBuffered) {
    // The hello must stand alone: bytes already buffered behind it refuse it just as a wrong type
    // or length does.
    if (header.type != static_cast<uint16_t>(FrameType::kHello) ||
        header.length != sizeof(HelloPayload) || moreBuffered) {
        return Admission::kNotAHello;
    }
    return Admission::kAdmitted;
}

Admission admitHello(const HelloPayload& hello, uint64_t ownToken,
                     const PeerCredentials& credentials) {
    // No other field is judged until the version matches.
    if (hello.version != kProtocolVersion) return Admission::kWrongVersion;
    if (hello.token == 0) return Admission::kNoToken;
    if (hello.token == ownToken) return Admission::kOwnToken;
    if (!helloMatches(hello, credentials)) return Admission::kCredentialsDiffer;
    // The kind comes off the wire and may match no enumerator; it then falls out of the switch and
    // is refused below.
    switch (static_cast<ConnectionKind>(hello.kind)) {
        case ConnectionKind::kLifeline:
        case ConnectionKind::kCall:
        case ConnectionKind::kLookup:
        case ConnectionKind::kMonitor:
            return Admission::kAdmitted;
    }
    return Admission::kUnknownKind;
}

Admission admitCallConnection(pid_t lifelinePid, const PeerCredentials& credentials) {
    // A lifelinePid of 0 means there is none, so it is ruled out before the comparison and can't
    // match a pid of 0.
    return lifelinePid != 0 && lifelinePid == credentials.pid ? Admission::kAdmitted
                                                              : Admission::kNoLifeline;
}

Verdict admitShare(const ProcessShares& shares, pid_t pid, ProcessShares::Limits limits) {
    Verdict verdict;
    const size_t own = shares.of(pid);
    // The process's own cap comes first, so it refuses even while the pool has room.
    if (own >= limits.perProcess) {
        verdict.reason = Admission::kProcessCapReached;
        return verdict;
    }
    if (shares.total() < limits.total) return verdict;
    // Two more than the newcomer: after the swap the one giving way still holds no fewer
    // than the newcomer.
    const ProcessShares::Holder most = shares.most();
    // With the pool full, a newcomer holding 1 needs a holder of at least 3: the swap leaves 2 and
    // 2, and neither can then displace the other. Against a holder of 2 it is refused. A pid of 0
    // means nobody holds a share.
    if (most.pid == 0 || most.held < own + 2) {
        verdict.reason = Admission::kPoolFull;
        return verdict;
    }
    // The verdict still admits, but at the cost of one share of this process, which the caller has
    // to take back.
    verdict.givesWay = most.pid;
    return verdict;
}

Verdict admitLifeline(const ProcessShares& lifelines, pid_t pid, pid_t tokenHolder,
                      ProcessShares::Limits limits) {
    // A token already held by the same pid is no conflict; that process's further lifelines just
    // count towards its share.
    if (tokenHolder != 0 && tokenHolder != pid) return Verdict{Admission::kTokenTaken, 0};
    return admitShare(lifelines, pid, limits);
}

Admission admitAcquire(bool exported, GrantFound grant) {
    // A missing object outranks the grant, even one still in force.
    if (!exported) return Admission::kObjectGone;
    switch (grant) {
        case GrantFound::kGranted:
            return Admission::kAdmitted;
        case GrantFound::kWithdrawn:
            return Admission::kGrantWithdrawn;
        case GrantFound::kNone:
            break;
    }
    return Admission::kNotGranted;
}

Admission admitMonitor(const PeerCredentials& credentials, uid_t ownUid, bool room) {
    if (credentials.uid != ownUid) return Admission::kOtherUser;
    return room ? Admission::kAdmitted : Admission::kNoRoomToMonitor;
}

}  // namespace binder_host::ipc
