// The holders: which platform calls each operation makes, and with what.
#include <ndk/binder_auto_utils.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <android/binder_parcel.h>
#include <binder_host/testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <test_support/death_tests.h>

#include "platform_fixture.h"

namespace {

using ::ndk_test::Call;
using ::ndk_test::CallLog;
using ::ndk_test::newPlainBinder;
using ::ndk_test::PlatformTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SpAIBinderTest = PlatformTest;

// Destroying an empty strong holder must skip AIBinder_decStrong altogether. The unique holders
// further down differ: they make their release call even on null.
TEST_F(SpAIBinderTest, EmptyHolderMakesNoPlatformCall) {
    CallLog log;
    { ndk::SpAIBinder empty; }
    EXPECT_THAT(log.calls(), IsEmpty());
}

// A new binder starts with one strong reference, and the constructor takes that one over instead
// of adding its own. The count therefore stays at 1 while the holder lives, and the destructor
// gives back that single reference.
TEST_F(SpAIBinderTest, AdoptsWithoutCountingAndReleasesOnce) {
    AIBinder* binder = newPlainBinder();
    CallLog log;
    {
        ndk::SpAIBinder held(binder);
        EXPECT_EQ(held.rawHandle(), binder);
        EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
        // Drops whatever the checks above may have logged, so the expectation after the block sees
        // only what the destructor does.
        log.clear();
    }
    EXPECT_THAT(log.calls(), ElementsAre(Call{"AIBinder_decStrong", binder}));
}

// Copying does not test for null first: the copy constructor and the copy assignment each pass the
// null handle to AIBinder_incStrong, which makes two calls, both on null. Destruction does test,
// so no AIBinder_decStrong follows, and the two totals differ on purpose.
TEST_F(SpAIBinderTest, CopyOfEmptyCountsANullReference) {
    ndk::SpAIBinder empty;
    {
        ndk::SpAIBinder copy(empty);
        EXPECT_EQ(copy.rawHandle(), nullptr);
        ndk::SpAIBinder assigned;
        assigned = empty;
        EXPECT_EQ(assigned.rawHandle(), nullptr);
    }
    EXPECT_EQ(calls("AIBinder_incStrong"), 2u);
    EXPECT_EQ(nullCalls("AIBinder_incStrong"), 2u);
    EXPECT_EQ(calls("AIBinder_decStrong"), 0u);
}

// The count goes from 1 to 2 while the copy lives and back to 1 when it is destroyed. Each holder
// owns one reference, so neither depends on the lifetime of the other.
TEST_F(SpAIBinderTest, CopyTakesItsOwnReference) {
    ndk::SpAIBinder original(newPlainBinder());
    {
        ndk::SpAIBinder copy(original);
        EXPECT_EQ(copy.rawHandle(), original.rawHandle());
        EXPECT_EQ(AIBinder_debugGetRefCount(original.rawHandle()), 2);
    }
    EXPECT_EQ(AIBinder_debugGetRefCount(original.rawHandle()), 1);
    EXPECT_EQ(calls("AIBinder_incStrong"), 1u);
}

TEST_F(SpAIBinderTest, SelfAssignmentChangesNoCount) {
    ndk::SpAIBinder held(newPlainBinder());
    // Assigning through a reference keeps compilers from warning about a plain self-assignment,
    // while the operator still sees its own address.
    ndk::SpAIBinder& alias = held;
    CallLog log;
    held = alias;
    // Without the early return for self-assignment, an increment and a decrement would show up
    // here even though the final count would still be 1.
    EXPECT_THAT(log.calls(), IsEmpty());
    EXPECT_EQ(AIBinder_debugGetRefCount(held.rawHandle()), 1);
}

// The order matters because dropping the old reference can destroy the old binder. By then the new
// binder must already be held, so that nothing this teardown does can take it away.
TEST_F(SpAIBinderTest, AssignmentTakesTheNewReferenceBeforeDroppingTheOld) {
    ndk::SpAIBinder target(newPlainBinder());
    ndk::SpAIBinder source(newPlainBinder());
    AIBinder* old = target.rawHandle();
    // Keeps the old binder alive so that its address is not reused during the test.
    AIBinder_incStrong(old);
    // Starts after the manual increment above, which would otherwise appear as the first logged
    // call.
    CallLog log;
    target = source;
    EXPECT_THAT(log.calls(), ElementsAre(Call{"AIBinder_incStrong", source.rawHandle()},
                                         Call{"AIBinder_decStrong", old}));
    EXPECT_EQ(target.rawHandle(), source.rawHandle());
    EXPECT_EQ(AIBinder_debugGetRefCount(source.rawHandle()), 2);
    // Returns the extra reference. The assignment has already dropped the one the target held, so
    // this is the last one on the old binder.
    AIBinder_decStrong(old);
}

// An rvalue takes the same copying path as an lvalue. The count goes from 1 to 2 on assignment and
// back to 1 when the temporary dies at the end of the statement. The target was empty, so there is
// no decrement on null.
TEST_F(SpAIBinderTest, AssignmentFromATemporaryCopiesThenReleasesIt) {
    AIBinder* binder = newPlainBinder();
    ndk::SpAIBinder target;
    CallLog log;
    target = ndk::SpAIBinder(binder);
    EXPECT_THAT(log.calls(), ElementsAre(Call{"AIBinder_incStrong", binder},
                                         Call{"AIBinder_decStrong", binder}));
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
}

TEST_F(SpAIBinderTest, ReplaceReleasesTheHeldReferenceAndAdoptsWithoutCounting) {
    ndk::SpAIBinder held(newPlainBinder());
    AIBinder* old = held.rawHandle();
    // The old binder now has two references: replace drops one, and the last line of the test
    // drops the other.
    AIBinder_incStrong(old);
    AIBinder* next = newPlainBinder();
    CallLog log;
    // Ownership of the pointer passes to the holder here, so the test must not release it as well.
    // The count of the new binder stays at 1.
    held.replace(next);
    EXPECT_THAT(log.calls(), ElementsAre(Call{"AIBinder_decStrong", old}));
    EXPECT_EQ(held.rawHandle(), next);
    EXPECT_EQ(AIBinder_debugGetRefCount(next), 1);
    AIBinder_decStrong(old);
}

TEST_F(SpAIBinderTest, OutParamReceivesAStrongReferenceFromAParcel) {
    ndk::SpAIBinder written(newPlainBinder());
    ndk::OwnedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.rawHandle(), written.rawHandle()), STATUS_OK);
    // Writing and reading share one position, so the parcel has to be rewound before the read.
    ASSERT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);
    // Taken after the write and compared relatively, because a parcel may hold references of its
    // own to a binder written into it.
    const int32_t before = AIBinder_debugGetRefCount(written.rawHandle());
    {
        ndk::SpAIBinder read;
        // The platform stores the pointer straight into the holder's slot together with a strong
        // reference for the receiver. The holder adds none, so the count rises by exactly one and
        // falls again when the holder is destroyed.
        ASSERT_EQ(AParcel_readStrongBinder(parcel.rawHandle(), read.outParam()), STATUS_OK);
        EXPECT_EQ(read.rawHandle(), written.rawHandle());
        EXPECT_EQ(AIBinder_debugGetRefCount(written.rawHandle()), before + 1);
    }
    EXPECT_EQ(AIBinder_debugGetRefCount(written.rawHandle()), before);
}

// The holder being changed while it releases its reference: the observer stands in for
// a second thread that writes into the holder during AIBinder_decStrong.
ndk::SpAIBinder* gVictim = nullptr;
// The call observer is a plain function pointer and cannot capture anything, so the holder and the
// pointer to plant in it travel through globals.
AIBinder* gIntruder = nullptr;

// Compares by content, since comparing two char pointers would only compare addresses. The write
// goes through outParam and takes no reference for the planted pointer.
void changeVictimDuringRelease(const char* function, const void* /*firstArgument*/) {
    if (std::string(function) == "AIBinder_decStrong") {
        *gVictim->outParam() = gIntruder;
    }
}

class SpAIBinderDeathTest : public PlatformTest {
protected:
    SpAIBinderDeathTest() {
        // GoogleTest restores its flags after each test, so setting the style here does not leak
        // into other suites.
        GTEST_FLAG_SET(death_test_style, orvek_test::freshProcessDeathTestStyle());
    }
};

TEST_F(SpAIBinderDeathTest, ChangeDuringReleaseIsARace) {
    ndk::SpAIBinder victim(newPlainBinder());
    ndk::SpAIBinder intruder(newPlainBinder());
    // The block runs only in the child process, so in the parent the globals and the observer stay
    // unset and both holders release normally. In the child, replace calls AIBinder_decStrong, the
    // observer overwrites the slot, and the holder aborts on finding a value other than the one it
    // released.
    EXPECT_DEATH(
            {
                gVictim = &victim;
                gIntruder = intruder.rawHandle();
                ABinderHost_setCallObserver(&changeVictimDuringRelease);
                victim.replace(nullptr);
            },
            "ndk/binder_auto_utils\\.h.*Race detected\\.");
}

// The three unique holders behave alike; each row names its handle's platform calls.
struct StatusHolder {
    using Holder = ndk::OwnedAStatus;
    using Handle = AStatus;
    // Must be spelled exactly as the call log records the function, because the expected calls are
    // built from it.
    static constexpr const char* kRelease = "AStatus_delete";
    static constexpr const char* kLiveType = "AStatus";
    static AStatus* make() { return AStatus_newOk(); }
    static void release(AStatus* handle) { AStatus_delete(handle); }
};

// A further row needs the same members: the two types, the two names, and make and release. Each
// make has to create one new live object, since the tests expect the live count to rise by one.
struct ParcelHolder {
    using Holder = ndk::OwnedAParcel;
    using Handle = AParcel;
    static constexpr const char* kRelease = "AParcel_delete";
    static constexpr const char* kLiveType = "AParcel";
    static AParcel* make() { return AParcel_create(); }
    static void release(AParcel* handle) { AParcel_delete(handle); }
};

struct WeakBinderHolder {
    using Holder = ndk::WpAIBinder;
    using Handle = AIBinder_Weak;
    static constexpr const char* kRelease = "AIBinder_Weak_delete";
    static constexpr const char* kLiveType = "AIBinder_Weak";
    // A weak reference outlives its binder, so the binder can go at once.
    static AIBinder_Weak* make() {
        AIBinder* binder = newPlainBinder();
        // Making the weak handle does not use up the strong reference, which is why the next line
        // still has to drop it.
        AIBinder_Weak* weak = AIBinder_Weak_new(binder);
        AIBinder_decStrong(binder);
        return weak;
    }
    static void release(AIBinder_Weak* handle) { AIBinder_Weak_delete(handle); }
};

// In the tests, TypeParam is the row and TestFixture is this class. Its members need the
// TestFixture prefix because the base class depends on the template parameter.
template <typename Traits>
class UniqueHolderTest : public PlatformTest {
protected:
    using Holder = typename Traits::Holder;
    using Handle = typename Traits::Handle;

    static int64_t live() { return ABinderHost_liveCount(Traits::kLiveType); }
    static Call releaseOf(const Handle* handle) { return Call{Traits::kRelease, handle}; }
    // The release calls in a log, whatever else the platform was asked.
    static std::vector<Call> releases(const CallLog& log) {
        // Keeps the order of the calls, so the move tests can still check which release came
        // first.
        std::vector<Call> found;
        for (const Call& call : log.calls()) {
            if (call.function == Traits::kRelease) found.push_back(call);
        }
        return found;
    }
};

using UniqueHolders = ::testing::Types<StatusHolder, ParcelHolder, WeakBinderHolder>;
// Instantiates each typed test once per row, so six tests become eighteen.
TYPED_TEST_SUITE(UniqueHolderTest, UniqueHolders);

TYPED_TEST(UniqueHolderTest, EmptyHolderStillMakesItsReleaseCall) {
    CallLog log;
    { typename TestFixture::Holder empty; }
    EXPECT_THAT(log.calls(), ElementsAre(TestFixture::releaseOf(nullptr)));
}

TYPED_TEST(UniqueHolderTest, AdoptedHandleIsReleasedOnce) {
    const int64_t liveBefore = TestFixture::live();
    auto* handle = TypeParam::make();
    // Starts after make, which calls the platform itself and would add entries to the exact list
    // checked below.
    CallLog log;
    {
        typename TestFixture::Holder held(handle);
        EXPECT_EQ(held.rawHandle(), handle);
        EXPECT_EQ(TestFixture::live(), liveBefore + 1);
    }
    EXPECT_THAT(log.calls(), ElementsAre(TestFixture::releaseOf(handle)));
    EXPECT_EQ(TestFixture::live(), liveBefore);
}

TYPED_TEST(UniqueHolderTest, DetachGivesUpOwnershipAndLeavesOnlyANullRelease) {
    auto* handle = TypeParam::make();
    CallLog log;
    {
        typename TestFixture::Holder held(handle);
        EXPECT_EQ(held.detach(), handle);
        EXPECT_EQ(held.rawHandle(), nullptr);
    }
    EXPECT_THAT(log.calls(), ElementsAre(TestFixture::releaseOf(nullptr)));
    // After detach the holder's destructor releases only null, so the test owns the handle and has
    // to free it.
    TypeParam::release(handle);
}

TYPED_TEST(UniqueHolderTest, ReplaceReleasesTheHeldHandleThenStores) {
    auto* first = TypeParam::make();
    auto* second = TypeParam::make();
    typename TestFixture::Holder held;
    CallLog log;
    held.replace(first);
    held.replace(second);
    // The first replace finds an empty holder and releases null, and the second releases the first
    // handle. The second handle is released only when the holder goes out of scope, after these
    // checks.
    EXPECT_THAT(log.calls(),
                ElementsAre(TestFixture::releaseOf(nullptr), TestFixture::releaseOf(first)));
    EXPECT_EQ(held.rawHandle(), second);
}

// Checked where it is compiled: a std::vector of holders, or any container that offers the
// strong guarantee, moves them when it grows only if a move cannot throw.
static_assert(std::is_nothrow_move_constructible_v<ndk::OwnedAStatus> &&
              std::is_nothrow_move_assignable_v<ndk::OwnedAStatus>);
static_assert(std::is_nothrow_move_constructible_v<ndk::OwnedAParcel> &&
              std::is_nothrow_move_assignable_v<ndk::OwnedAParcel>);
static_assert(std::is_nothrow_move_constructible_v<ndk::WpAIBinder> &&
              std::is_nothrow_move_assignable_v<ndk::WpAIBinder>);

// The target starts empty, then takes over what the source detaches, which costs one release on
// null. The handle itself is released once, when the target is destroyed at the end of the block.
TYPED_TEST(UniqueHolderTest, MoveConstructionReplacesWithTheDetachedHandle) {
    auto* handle = TypeParam::make();
    typename TestFixture::Holder source(handle);
    CallLog log;
    {
        typename TestFixture::Holder target(std::move(source));
        EXPECT_EQ(target.rawHandle(), handle);
        EXPECT_EQ(source.rawHandle(), nullptr);  // NOLINT(bugprone-use-after-move)
        // The new, empty target made its release call on null.
        EXPECT_THAT(TestFixture::releases(log), ElementsAre(TestFixture::releaseOf(nullptr)));
    }
    EXPECT_THAT(TestFixture::releases(log),
                ElementsAre(TestFixture::releaseOf(nullptr), TestFixture::releaseOf(handle)));
}

TYPED_TEST(UniqueHolderTest, MoveAssignmentReleasesTheTargetsHandle) {
    auto* moved = TypeParam::make();
    auto* overwritten = TypeParam::make();
    typename TestFixture::Holder source(moved);
    typename TestFixture::Holder target(overwritten);
    CallLog log;
    target = std::move(source);
    // Only the overwritten handle is released by the assignment. The moved one must not appear,
    // since the target now owns it.
    EXPECT_THAT(TestFixture::releases(log), ElementsAre(TestFixture::releaseOf(overwritten)));
    EXPECT_EQ(target.rawHandle(), moved);
    EXPECT_EQ(source.rawHandle(), nullptr);  // NOLINT(bugprone-use-after-move)
}

using OwnedAStatusTest = PlatformTest;

TEST_F(OwnedAStatusTest, OutParamReceivesTheStatusReadFromAParcel) {
    ndk::OwnedAParcel parcel(AParcel_create());
    {
        // The holder is destroyed before the read, so the status read back has to come from the
        // parcel's contents and not from this object.
        ndk::OwnedAStatus written(AStatus_fromServiceSpecificError(7));
        ASSERT_EQ(AParcel_writeStatusHeader(parcel.rawHandle(), written.rawHandle()), STATUS_OK);
    }
    ASSERT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);
    ndk::OwnedAStatus read;
    ASSERT_EQ(AParcel_readStatusHeader(parcel.rawHandle(), read.outParam()), STATUS_OK);
    // Stops the test here on null, before the getters below use the handle.
    ASSERT_NE(read.rawHandle(), nullptr);
    EXPECT_EQ(AStatus_getExceptionCode(read.rawHandle()), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(AStatus_getServiceSpecificError(read.rawHandle()), 7);
}

}  // namespace
