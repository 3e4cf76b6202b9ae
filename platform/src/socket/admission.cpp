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
        case Admission::kOtherUser:
            return "a monitor of another user";
        case Admission::kNoRoomToMonitor:
            return "no room for another monitor";
    }
    return "?";
}

Admission admitHelloFrame(const FrameHeader& header, bool moreBuffered) {
    if (header.type != static_cast<uint16_t>(FrameType::kHello) ||
        header.length != sizeof(HelloPayload) || moreBuffered) {
        return Admission::kNotAHello;
    }
    return Admission::kAdmitted;
}

Admission admitHello(const HelloPayload& hello, uint64_t ownToken,
                     const PeerCredentials& credentials) {
    if (hello.version != kProtocolVersion) return Admission::kWrongVersion;
    if (hello.token == 0) return Admission::kNoToken;
    if (hello.token == ownToken) return Admission::kOwnToken;
    if (!helloMatches(hello, credentials)) return Admission::kCredentialsDiffer;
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
    return lifelinePid != 0 && lifelinePid == credentials.pid ? Admission::kAdmitted
                                                              : Admission::kNoLifeline;
}

Admission admitMonitor(const PeerCredentials& credentials, uid_t ownUid, bool room) {
    if (credentials.uid != ownUid) return Admission::kOtherUser;
    return room ? Admission::kAdmitted : Admission::kNoRoomToMonitor;
}

}  // namespace binder_host::ipc
