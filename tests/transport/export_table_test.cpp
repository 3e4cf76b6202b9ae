// The owner's side of references across processes: what each peer holds, and the one
// strong reference that keeps a local binder alive while any peer holds it.
#include <gtest/gtest.h>

#include "binder.h"
#include "socket/export_table.h"

namespace binder_host::ipc {
namespace {

int gDestroyed = 0;

const AIBinder_Class* probeClass() {
    static const AIBinder_Class* clazz = defineClass(
            "orvek.test.IExported", nullptr, [](void*) { ++gDestroyed; }, nullptr);
    return clazz;
}

class ExportTableTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    static constexpr uint64_t kPeerA = 0xa, kPeerB = 0xb;
};

TEST_F(ExportTableTest, TheLastPeerToReleaseLetsTheObjectGo) {
    const uint64_t id = table_.exportTo(binder_, kPeerA);
    EXPECT_EQ(table_.exportTo(binder_, kPeerA), id) << "one id while any peer holds it";
    EXPECT_EQ(table_.exportTo(binder_, kPeerB), id);
    dropOurs();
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
    home->decStrong();
    EXPECT_EQ(table_.homeFrom(id, kPeerB), nullptr);
    EXPECT_EQ(table_.homeFrom(id + 1, kPeerA), nullptr);
    AIBinder* viaThird = table_.homeViaThirdParty(id);
    EXPECT_EQ(viaThird, binder_);
    viaThird->decStrong();
    EXPECT_FALSE(table_.acquireFor(id + 1, kPeerB)) << "nobody holds an unknown id";
    EXPECT_TRUE(table_.acquireFor(id, kPeerB));
    AIBinder* fromB = table_.homeFrom(id, kPeerB);
    EXPECT_EQ(fromB, binder_);
    fromB->decStrong();
    dropOurs();
    table_.dropPeer(kPeerA);
    EXPECT_EQ(gDestroyed, 0);
    table_.dropPeer(kPeerB);
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ExportTableTest, AReexportedObjectGetsANewId) {
    const uint64_t first = table_.exportTo(binder_, kPeerA);
    ASSERT_TRUE(table_.release(first, kPeerA, 1));
    const uint64_t second = table_.exportTo(binder_, kPeerA);
    EXPECT_NE(second, first);
    EXPECT_EQ(table_.homeFrom(first, kPeerA), nullptr);
    ASSERT_TRUE(table_.release(second, kPeerA, 1));
    dropOurs();
    EXPECT_EQ(gDestroyed, 1);
}

}  // namespace
}  // namespace binder_host::ipc
