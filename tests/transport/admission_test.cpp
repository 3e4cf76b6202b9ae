// The transport's admission decisions: a connection's hello, a call connection, one more
// holding of a shared pool by the fairness rule, a lifeline's token, an acquire. Each
// refusal and its reason, one row each.
#include <chrono>
#include <iterator>

#include <gtest/gtest.h>

#include "socket/admission.h"
#include "socket/pending_hellos.h"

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

// The fairness rule of the shared pools, step by step: each row asks for one more for a
// process, then counts it when admitted (after the one that gives way lost one).
TEST(ProcessSharesRule, WithTheTotalReachedTheProcessHoldingTwoMoreThanTheNewcomerGivesWay) {
    const ProcessShares::Limits limits{/*perProcess=*/4, /*total=*/6};
    constexpr pid_t kAnyOther = -1;  // one of those holding as many as each other
    struct Row {
        pid_t pid;
        Admission reason;
        pid_t givesWay;
    };
    const Row kRows[] = {
            {100, Admission::kAdmitted, 0},          {100, Admission::kAdmitted, 0},
            {100, Admission::kAdmitted, 0},          {100, Admission::kAdmitted, 0},
            {100, Admission::kProcessCapReached, 0}, {200, Admission::kAdmitted, 0},
            {200, Admission::kAdmitted, 0},          // the total: 4, 2
            {300, Admission::kAdmitted, 100},        // 3, 2, 1
            {300, Admission::kAdmitted, 100},        // 2, 2, 2
            {300, Admission::kPoolFull, 0},          // none holds two more than 300
            {400, Admission::kAdmitted, kAnyOther},  // 100, 200 or 300 gives way
            {400, Admission::kPoolFull, 0},
    };
    ProcessShares shares;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(i);
        const Verdict verdict = admitShare(shares, kRows[i].pid, limits);
        EXPECT_EQ(verdict.reason, kRows[i].reason) << admissionName(verdict.reason);
        if (kRows[i].givesWay == kAnyOther) {
            EXPECT_TRUE(verdict.givesWay != 0 && verdict.givesWay != kRows[i].pid);
        } else {
            EXPECT_EQ(verdict.givesWay, kRows[i].givesWay);
        }
        if (!verdict.admitted()) continue;
        if (verdict.givesWay != 0) shares.remove(verdict.givesWay);
        shares.add(kRows[i].pid);
        EXPECT_LE(shares.total(), limits.total);
    }
    EXPECT_EQ(shares.of(400), 1u);
    EXPECT_EQ(shares.total(), limits.total);
}

// A lifeline's token belongs to the process that presented it first; within that, the
// lifelines' pool is shared by the rule above.
TEST(Admission, ALifelineNeedsItsOwnTokenAndAShareOfThePool) {
    const ProcessShares::Limits limits{/*perProcess=*/2, /*total=*/3};
    ProcessShares lifelines;  // 100 holds two, 200 one: the total is reached
    lifelines.add(100);
    lifelines.add(100);
    lifelines.add(200);
    struct Row {
        const char* what;
        pid_t pid;
        pid_t tokenHolder;
        Admission reason;
        pid_t givesWay;
    };
    const Row kRows[] = {
            {"a token another process holds", 300, 100, Admission::kTokenTaken, 0},
            {"its own token again, at its cap", 100, 100, Admission::kProcessCapReached, 0},
            {"a fresh token at its cap", 100, 0, Admission::kProcessCapReached, 0},
            {"one less than the most", 200, 0, Admission::kPoolFull, 0},
            {"a newcomer", 300, 0, Admission::kAdmitted, 100},
            {"a newcomer's known token", 300, 300, Admission::kAdmitted, 100},
    };
    for (const Row& row : kRows) {
        const Verdict verdict = admitLifeline(lifelines, row.pid, row.tokenHolder, limits);
        EXPECT_EQ(verdict.reason, row.reason) << row.what << ": " << admissionName(verdict.reason);
        EXPECT_EQ(verdict.givesWay, row.givesWay) << row.what;
    }
}

TEST(Admission, AnAcquireNeedsTheObjectAndAGrantForIt) {
    struct Row {
        bool exported;
        GrantFound grant;
        Admission reason;
    };
    const Row kRows[] = {
            {true, GrantFound::kGranted, Admission::kAdmitted},
            {true, GrantFound::kWithdrawn, Admission::kGrantWithdrawn},
            {true, GrantFound::kNone, Admission::kNotGranted},
            // No peer holds it: whatever its grant was, the object is gone.
            {false, GrantFound::kNone, Admission::kObjectGone},
            {false, GrantFound::kWithdrawn, Admission::kObjectGone},
    };
    for (const Row& row : kRows) {
        EXPECT_EQ(admitAcquire(row.exported, row.grant), row.reason)
                << "exported " << row.exported << ", grant " << static_cast<int>(row.grant);
    }
}

// The pending hellos follow the rule: the process holding the most gives way with its newest
// connection, and only to one holding two fewer.
TEST(Admission, APendingHelloOverTheTotalEvictsTheNewestOfTheProcessHoldingTheMost) {
    const PendingHellos::Limits limits{/*perProcess=*/3, /*total=*/4};
    const auto now = PendingHellos::Clock::now();
    PendingHellos pending;
    struct Row {
        int fd;
        pid_t pid;
        Admission reason;
        int evicted;
    };
    const Row kRows[] = {
            {10, 100, Admission::kAdmitted, -1},
            {11, 100, Admission::kAdmitted, -1},
            {12, 100, Admission::kAdmitted, -1},
            {13, 100, Admission::kProcessCapReached, -1},
            {20, 200, Admission::kAdmitted, -1},  // the total: 3, 1
            {30, 300, Admission::kAdmitted, 12},  // 2, 1, 1
            {40, 400, Admission::kAdmitted, 11},  // 1, 1, 1, 1
            {21, 200, Admission::kPoolFull, -1},
            // A newcomer holding none: one holding a single more does not give way to it,
            // which would only have the two trade places.
            {50, 500, Admission::kPoolFull, -1},
    };
    for (const Row& row : kRows) {
        const PendingHellos::Admitted admitted = pending.admit(row.fd, row.pid, now, limits);
        EXPECT_EQ(admitted.reason, row.reason)
                << "fd " << row.fd << ": " << admissionName(admitted.reason);
        EXPECT_EQ(admitted.evicted, row.evicted) << "fd " << row.fd;
    }
    EXPECT_EQ(pending.size(), limits.total);
    EXPECT_EQ(pending.acceptedBefore(now + std::chrono::seconds(1)).size(), limits.total);
}

}  // namespace
}  // namespace binder_host::ipc
