// The owner's side of references across processes: what each peer holds, and the one
// strong reference that keeps a local binder alive while any peer holds it.
#include <gtest/gtest.h>

#include "binder.h"
#include "socket/export_table.h"

namespace binder_host::ipc {
namespace {

// Counts destroyed objects so that the tests can see when an ExportTable lets go of its reference.
// A peer comes to hold an object either through exportTo, or through a grant from a holder
// followed by acquireFor; release and dropPeer take holds away, and homeFrom turns an id back into
// the local object for a holder. Each test gives up the fixture's own reference through dropOurs,
// and from then on the count shows whether the table still holds one.
int gDestroyed = 0;

const AIBinder_Class* probeClass() {
    static const AIBinder_Class* clazz = defineClass(
            "orvek.test.IExported", nullptr, [](void*) { ++gDestroyed; }, nullptr);
    return clazz;
}

class ExportTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The count is global and would carry over from the test before.
        gDestroyed = 0;
        binder_ = LocalBinder::create(probeClass(), nullptr);
    }
    // Our own reference goes; only the table's may remain.
    void dropOurs() {
        binder_->decStrong();
        binder_ = nullptr;
    }

    ExportTable table_;
    LocalBinder* binder_ = nullptr;
    static constexpr uint64_t kPeerA = 0xa, kPeerB = 0xb, kPeerC = 0xc;
    // Peer A has no pid here because it gets the object through exportTo, which takes none; pids
    // matter for grants.
    static constexpr pid_t kPidB = 100, kPidC = 101;
};

TEST_F(ExportTableTest, TheLastPeerToReleaseLetsTheObjectGo) {
    const uint64_t id = table_.exportTo(binder_, kPeerA);
    EXPECT_EQ(table_.exportTo(binder_, kPeerA), id) << "one id while any peer holds it";
    EXPECT_EQ(table_.exportTo(binder_, kPeerB), id);
    dropOurs();
    // Peer A was sent the object twice. Asking for 3 is refused whole, with nothing taken off, so
    // the release of exactly 2 that follows still succeeds.
    EXPECT_FALSE(table_.release(id, kPeerA, 3)) << "more than peer A was sent";
    EXPECT_TRUE(table_.release(id, kPeerA, 2));
    EXPECT_EQ(gDestroyed, 0) << "peer B still holds it";
    EXPECT_FALSE(table_.release(id, kPeerA, 1)) << "peer A holds nothing any more";
    EXPECT_TRUE(table_.release(id, kPeerB, 1));
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_FALSE(table_.release(id, kPeerB, 1));
}

TEST_F(ExportTableTest, AnObjectComesHomeOnlyFromAPeerThatHoldsIt) {
    const uint64_t id = table_.exportTo(binder_, kPeerA);
    AIBinder* home = table_.homeFrom(id, kPeerA);
    EXPECT_EQ(home, binder_);
    // homeFrom hands over a strong reference; if kept, it would stop the count from reaching 1 at
    // the end.
    home->decStrong();
    EXPECT_EQ(table_.homeFrom(id, kPeerB), nullptr);
    EXPECT_EQ(table_.homeFrom(id + 1, kPeerA), nullptr);
    EXPECT_EQ(table_.acquireFor(id + 1, kPeerB, kPidB), ExportTable::Acquire::kGone);
    EXPECT_EQ(table_.acquireFor(id, kPeerB, kPidB), ExportTable::Acquire::kNotGranted)
            << "an object is acquired only against a grant";
    EXPECT_EQ(table_.grant(id, kPeerB, kPeerC, kPidC), ExportTable::Grant::kNotHeld)
            << "only a holder grants";
    ASSERT_EQ(table_.grant(id, kPeerA, kPeerB, kPidB), ExportTable::Grant::kGranted);
    // The refused attempt leaves the grant in place, and the next call uses it.
    EXPECT_EQ(table_.acquireFor(id, kPeerB, kPidC), ExportTable::Acquire::kNotGranted)
            << "the grant names the receiver's pid too";
    EXPECT_EQ(table_.acquireFor(id, kPeerB, kPidB), ExportTable::Acquire::kAcquired);
    EXPECT_EQ(table_.acquireFor(id, kPeerB, kPidB), ExportTable::Acquire::kNotGranted)
            << "a grant is used once";
    AIBinder* fromB = table_.homeFrom(id, kPeerB);
    EXPECT_EQ(fromB, binder_);
    fromB->decStrong();
    dropOurs();
    table_.dropPeer(kPeerA);
    EXPECT_EQ(gDestroyed, 0);
    table_.dropPeer(kPeerB);
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ExportTableTest, AGrantEndsWithItsGrantorsHoldOrEitherSidesDeath) {
    struct Row {
        const char* what;
        void (*end)(ExportTable& table, uint64_t id);
    };
    const Row kRows[] = {
            {"the grantor released its reference",
             [](ExportTable& t, uint64_t id) { ASSERT_TRUE(t.release(id, kPeerA, 1)); }},
            {"the grantor died", [](ExportTable& t, uint64_t) { t.dropPeer(kPeerA); }},
            {"the grantee died", [](ExportTable& t, uint64_t) { t.dropPeer(kPeerB); }},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ExportTable table;
        const uint64_t id = table.exportTo(binder_, kPeerA);
        table.exportTo(binder_, kPeerC);  // keeps the object exported throughout
        ASSERT_EQ(table.grant(id, kPeerA, kPeerB, kPidB), ExportTable::Grant::kGranted);
        row.end(table, id);
        EXPECT_EQ(table.acquireFor(id, kPeerB, kPidB), ExportTable::Acquire::kNotGranted);
        // In some rows peer A has gone already; dropping it again must do no harm.
        table.dropPeer(kPeerA);
        table.dropPeer(kPeerC);
    }
    EXPECT_EQ(gDestroyed, 0) << "our own reference still holds it";
    dropOurs();
    EXPECT_EQ(gDestroyed, 1) << "no table kept a reference";
}

TEST_F(ExportTableTest, APeersPendingGrantsAreBounded) {
    const uint64_t id = table_.exportTo(binder_, kPeerA);
    // Receivers from 0x1001 upwards fill every place with distinct grants; 0x1000 is left out so
    // that it can be the one too many.
    for (uint64_t receiver = 1; receiver <= kMaxGrantsPerPeer; ++receiver) {
        ASSERT_EQ(table_.grant(id, kPeerA, 0x1000 + receiver, 7), ExportTable::Grant::kGranted);
    }
    EXPECT_EQ(table_.grant(id, kPeerA, 0x1000, 7), ExportTable::Grant::kTooMany);
    EXPECT_EQ(table_.grant(id, kPeerA, 0x1001, 7), ExportTable::Grant::kGranted)
            << "the same grant again only counts";
    EXPECT_EQ(table_.acquireFor(id, kPeerB, kPidB), ExportTable::Acquire::kNotGranted);
    // Receiver 0x1002 has one grant, so using it empties its place. 0x1001 now has two, and one
    // use would leave one pending.
    ASSERT_EQ(table_.acquireFor(id, 0x1002, 7), ExportTable::Acquire::kAcquired);
    EXPECT_EQ(table_.grant(id, kPeerA, 0x1000, 7), ExportTable::Grant::kGranted)
            << "a used grant frees its place";
    table_.dropPeer(kPeerA);
    table_.dropPeer(0x1002);
    dropOurs();
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ExportTableTest, AReexportedObjectGetsANewId) {
    const uint64_t first = table_.exportTo(binder_, kPeerA);
    // Peer A was the only holder, so this ends the export although the fixture keeps the object
    // alive.
    ASSERT_TRUE(table_.release(first, kPeerA, 1));
    const uint64_t second = table_.exportTo(binder_, kPeerA);
    EXPECT_NE(second, first);
    // Peer A holds the object again, but under the second id alone, so a late message with the old
    // id finds nothing.
    EXPECT_EQ(table_.homeFrom(first, kPeerA), nullptr);
    ASSERT_TRUE(table_.release(second, kPeerA, 1));
    dropOurs();
    EXPECT_EQ(gDestroyed, 1);
}

}  // namespace
}  // namespace binder_host::ipc
