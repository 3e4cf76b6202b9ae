// The checks a connection's hello passes before it is answered: each refusal and its
// reason, one row each.
#include <gtest/gtest.h>

#include "socket/admission.h"

namespace binder_host::ipc {
namespace {

TEST(Admission, TheFirstFrameMustBeAWholeHelloAlone) {
    struct Row {
        FrameType type;
        uint32_t length;
        bool moreBuffered;
        Admission expected;
    };
    const Row kRows[] = {
            {FrameType::kHello, sizeof(HelloPayload), false, Admission::kAdmitted},
            {FrameType::kHelloAck, sizeof(HelloPayload), false, Admission::kNotAHello},
            {FrameType::kTransaction, sizeof(HelloPayload), false, Admission::kNotAHello},
            {FrameType::kHello, sizeof(HelloPayload) - 1, false, Admission::kNotAHello},
            {FrameType::kHello, sizeof(HelloPayload) + 1, false, Admission::kNotAHello},
            {FrameType::kHello, sizeof(HelloPayload), true, Admission::kNotAHello},
    };
    for (const Row& row : kRows) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(row.type);
        header.length = row.length;
        EXPECT_EQ(admitHelloFrame(header, row.moreBuffered), row.expected)
                << "type " << static_cast<int>(row.type) << ", length " << row.length << ", more "
                << row.moreBuffered << ": "
                << admissionName(admitHelloFrame(header, row.moreBuffered));
    }
}

TEST(Admission, AHelloIsCheckedAgainstTheKernelsViewAndOurOwnToken) {
    constexpr uint64_t kOurs = 9;
    const PeerCredentials kernel{100, 1000};
    const HelloPayload good{kProtocolVersion, static_cast<uint32_t>(ConnectionKind::kLifeline), 7,
                            100, 1000};
    struct Row {
        const char* what;
        void (*change)(HelloPayload&);
        Admission expected;
    };
    const Row kRows[] = {
            {"as sent", [](HelloPayload&) {}, Admission::kAdmitted},
            {"a call connection",
             [](HelloPayload& h) { h.kind = static_cast<uint32_t>(ConnectionKind::kCall); },
             Admission::kAdmitted},
            {"a lookup",
             [](HelloPayload& h) { h.kind = static_cast<uint32_t>(ConnectionKind::kLookup); },
             Admission::kAdmitted},
            {"another version", [](HelloPayload& h) { h.version = kProtocolVersion + 1; },
             Admission::kWrongVersion},
            {"no token", [](HelloPayload& h) { h.token = 0; }, Admission::kNoToken},
            {"our token", [](HelloPayload& h) { h.token = kOurs; }, Admission::kOwnToken},
            {"another pid", [](HelloPayload& h) { h.pid = 101; }, Admission::kCredentialsDiffer},
            {"another uid", [](HelloPayload& h) { h.uid = 0; }, Admission::kCredentialsDiffer},
            {"kind 0", [](HelloPayload& h) { h.kind = 0; }, Admission::kUnknownKind},
            {"a monitor",
             [](HelloPayload& h) { h.kind = static_cast<uint32_t>(ConnectionKind::kMonitor); },
             Admission::kAdmitted},
            {"kind 5", [](HelloPayload& h) { h.kind = 5; }, Admission::kUnknownKind},
    };
    for (const Row& row : kRows) {
        HelloPayload hello = good;
        row.change(hello);
        const Admission verdict = admitHello(hello, kOurs, kernel);
        EXPECT_EQ(verdict, row.expected) << row.what << ": " << admissionName(verdict);
    }
}

TEST(Admission, ACallConnectionNeedsALifelineOfItsProcess) {
    const PeerCredentials kernel{100, 1000};
    struct Row {
        pid_t lifelinePid;
        Admission expected;
    };
    const Row kRows[] = {
            {100, Admission::kAdmitted},
            {0, Admission::kNoLifeline},    // none holds the token
            {101, Admission::kNoLifeline},  // another process holds it
    };
    for (const Row& row : kRows) {
        EXPECT_EQ(admitCallConnection(row.lifelinePid, kernel), row.expected)
                << "lifeline of pid " << row.lifelinePid;
    }
}

TEST(Admission, OnlyThisProcesssOwnUserMonitorsItWhileThereIsRoom) {
    struct Row {
        uid_t monitorUid;
        uid_t ownUid;
        bool room;
        Admission expected;
    };
    const Row kRows[] = {
            {1000, 1000, true, Admission::kAdmitted},
            {0, 0, true, Admission::kAdmitted},
            {1000, 1000, false, Admission::kNoRoomToMonitor},
            {1001, 1000, true, Admission::kOtherUser},
            {0, 1000, true, Admission::kOtherUser},  // root reaches the directory, not the trace
            {1000, 0, true, Admission::kOtherUser},
            {1001, 1000, false, Admission::kOtherUser},
    };
    for (const Row& row : kRows) {
        const Admission verdict =
                admitMonitor(PeerCredentials{100, row.monitorUid}, row.ownUid, row.room);
        EXPECT_EQ(verdict, row.expected)
                << "uid " << row.monitorUid << " monitoring uid " << row.ownUid << ", room "
                << row.room << ": " << admissionName(verdict);
    }
}

}  // namespace
}  // namespace binder_host::ipc
