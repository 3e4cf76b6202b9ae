// Local binders: creation, strong and weak references, onDestroy, classes and user data,
// and publishing them within the process.
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_stability.h>

#include "test_support.h"

namespace platform_test {
namespace {

using BinderTest = PlatformTest;

TEST_F(BinderTest, NewRunsOnCreateOnceAndKeepsItsResultAsUserData) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    ASSERT_NE(binder.rawHandle(), nullptr);
    EXPECT_EQ(probe.created, 1);
    // The create callback returned the argument it was given, and the binder keeps that pointer as
    // is, without copying the probe.
    EXPECT_EQ(AIBinder_getUserData(binder.rawHandle()), &probe);
    // AIBinder_new returns the binder with one strong reference, which the holder took over
    // without adding another.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), 1);
    EXPECT_FALSE(AIBinder_isRemote(binder.rawHandle()));
    EXPECT_TRUE(AIBinder_isAlive(binder.rawHandle()));
    EXPECT_EQ(AIBinder_getClass(binder.rawHandle()), probeClass());
    EXPECT_EQ(probe.destroyed, 0);
}

TEST_F(BinderTest, OnDestroyRunsExactlyOnceWhenTheLastStrongReferenceGoes) {
    Probe probe;
    // A raw pointer, so that the test controls each reference itself: 1 from creation plus 2 added
    // makes 3, and two releases bring it back to 1.
    AIBinder* binder = AIBinder_new(probeClass(), &probe);
    AIBinder_incStrong(binder);
    AIBinder_incStrong(binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3);
    AIBinder_decStrong(binder);
    AIBinder_decStrong(binder);
    EXPECT_EQ(probe.destroyed, 0);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    // Releases the last reference and runs onDestroy before returning. The pointer must not be
    // used after this.
    AIBinder_decStrong(binder);
    EXPECT_EQ(probe.destroyed, 1);
}

TEST_F(BinderTest, NullIsAcceptedWhereTheApiAllowsIt) {
    AIBinder_incStrong(nullptr);
    AIBinder_decStrong(nullptr);
    AIBinder_Weak_delete(nullptr);
    EXPECT_EQ(AIBinder_Weak_new(nullptr), nullptr);
    EXPECT_EQ(AIBinder_Weak_promote(nullptr), nullptr);
    // The result -1 stands apart from any real count, so a null binder cannot be mistaken for one
    // with no references.
    EXPECT_EQ(AIBinder_debugGetRefCount(nullptr), -1);
    EXPECT_EQ(AIBinder_getUserData(nullptr), nullptr);
    EXPECT_EQ(AIBinder_getClass(nullptr), nullptr);
    EXPECT_FALSE(AIBinder_isRemote(nullptr));
    EXPECT_FALSE(AIBinder_isAlive(nullptr));
    // Calls that report a status return an error for null, whereas the reference functions above
    // ignore it and the lookups return null or false.
    EXPECT_EQ(AIBinder_ping(nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_new(nullptr, nullptr), nullptr);
    EXPECT_EQ(AIBinder_Class_define(nullptr, probeOnCreate, probeOnDestroy, probeOnTransact),
              nullptr);
    EXPECT_EQ(AIBinder_Class_getDescriptor(nullptr), nullptr);
    AIBinder_markVintfStability(nullptr);
}

TEST_F(BinderTest, WeakReferencePromotesOnlyWhileTheBinderLives) {
    Probe probe;
    AIBinder* binder = AIBinder_new(probeClass(), &probe);
    // Extends the life of the binder's storage but not of the binder: it does not delay onDestroy.
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    ASSERT_NE(weak, nullptr);

    AIBinder* promoted = AIBinder_Weak_promote(weak);
    EXPECT_EQ(promoted, binder);
    // A successful promotion adds a strong reference that the caller must release: 1 + 1 = 2.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    AIBinder_decStrong(promoted);
    // The last strong reference goes here while the weak one remains, so the binder is destroyed
    // although its storage stays.
    AIBinder_decStrong(binder);
    EXPECT_EQ(probe.destroyed, 1);

    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    EXPECT_EQ(probe.destroyed, 1) << "a failed promotion must not revive or re-destroy";
    // The weak reference keeps the storage, which is still a live AIBinder.
    const int64_t binders = ABinderHost_liveCount("AIBinder");
    // With the last weak reference gone the storage is freed too, and the live count falls by
    // exactly one.
    AIBinder_Weak_delete(weak);
    EXPECT_EQ(ABinderHost_liveCount("AIBinder"), binders - 1);
}

TEST_F(BinderTest, AssociateClassHoldsOnlyForTheBindersOwnClass) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    struct Case {
        const char* name;
        const AIBinder_Class* clazz;
        bool expected;
    };
    const Case cases[] = {
            {"own class", probeClass(), true},
            {"same descriptor, other class", probeTwinClass(), false},
            {"other descriptor", otherClass(), false},
            {"null class", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Classes are matched by identity and not by descriptor, which is why the twin with the
        // same descriptor is refused.
        EXPECT_EQ(AIBinder_associateClass(binder.rawHandle(), c.clazz), c.expected);
        // Checked after each row, because a refused association must leave the binder's class as
        // it was.
        EXPECT_EQ(AIBinder_getClass(binder.rawHandle()), probeClass());
    }
    EXPECT_FALSE(AIBinder_associateClass(nullptr, probeClass()));
}

TEST_F(BinderTest, ClassKeepsItsDescriptor) {
    EXPECT_STREQ(AIBinder_Class_getDescriptor(probeClass()), kProbeDescriptor);
    // The descriptor row of the association test means something only if the twin really is a
    // separate class object.
    EXPECT_NE(probeClass(), probeTwinClass());
}

TEST_F(BinderTest, CallingIdentityOutsideAnyCallIsThisProcess) {
    // With no incoming call being served on this thread, the caller's identity falls back to that
    // of the process itself.
    EXPECT_EQ(AIBinder_getCallingUid(), getuid());
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
}

TEST_F(BinderTest, LinkToDeathNeedsARemoteBinderAndARecipient) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) {});
    // The binder lives in this process, so there is no remote side whose death could be reported,
    // and both linking and unlinking are refused.
    EXPECT_EQ(AIBinder_linkToDeath(binder.rawHandle(), recipient, nullptr),
              STATUS_INVALID_OPERATION);
    EXPECT_EQ(AIBinder_unlinkToDeath(binder.rawHandle(), recipient, nullptr),
              STATUS_INVALID_OPERATION);
    // This binder is local too, yet the answer is the null error. The null check on the recipient
    // therefore comes before the check for a remote binder.
    EXPECT_EQ(AIBinder_linkToDeath(binder.rawHandle(), nullptr, nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_linkToDeath(nullptr, recipient, nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_DeathRecipient_new(nullptr), nullptr);
    // The refused links took no ownership, so the test still has to delete the recipient.
    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_DeathRecipient_delete(nullptr);
}

TEST_F(BinderTest, PingAndDumpOfALocalBinder) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    EXPECT_EQ(AIBinder_ping(binder.rawHandle()), STATUS_OK);
    // The probe class has no dump hook: there is nothing to say, successfully.
    EXPECT_EQ(AIBinder_dump(binder.rawHandle(), -1, nullptr, 0), STATUS_OK);
    // A null argument array is accepted with a count of 0, as above, but not with a count that
    // promises an element.
    EXPECT_EQ(AIBinder_dump(binder.rawHandle(), -1, nullptr, 1), STATUS_UNEXPECTED_NULL);
    // A descriptor that is not open cannot be duplicated for the request.
    EXPECT_EQ(AIBinder_dump(binder.rawHandle(), std::numeric_limits<int>::max(), nullptr, 0),
              STATUS_BAD_VALUE);
    EXPECT_EQ(probe.transactions, 0) << "platform codes never reach the class's callback";
}

TEST_F(BinderTest, ServiceRegistryWithinOneProcess) {
    // The registry keeps what it publishes for the rest of the process, so the probe must
    // live as long, and each run publishes under a name of its own.
    static Probe probe;
    static int run = 0;
    // The first run publishes "test.platform.probe/0" and a repeat in the same process
    // "test.platform.probe/1". With a fixed name, the lookup below that expects nothing would find
    // the binder of the earlier run.
    const std::string instance = "test.platform.probe/" + std::to_string(run++);
    ndk::SpAIBinder binder = newProbe(probe);
    EXPECT_EQ(AServiceManager_addService(nullptr, instance.c_str()), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AServiceManager_addService(binder.rawHandle(), nullptr), EX_ILLEGAL_ARGUMENT);
    // Looks once without waiting, and shows that neither refused call above published anything.
    EXPECT_EQ(AServiceManager_checkService(instance.c_str()), nullptr);
    ASSERT_EQ(AServiceManager_addService(binder.rawHandle(), instance.c_str()), EX_NONE);
    // The lookups return a strong reference owned by the caller, so each result goes straight into
    // a holder that releases it.
    ndk::SpAIBinder found(AServiceManager_checkService(instance.c_str()));
    EXPECT_EQ(found.rawHandle(), binder.rawHandle());
    ndk::SpAIBinder got(AServiceManager_getService(instance.c_str()));
    EXPECT_EQ(got.rawHandle(), binder.rawHandle());
    ndk::SpAIBinder waited(AServiceManager_waitForService(instance.c_str()));
    EXPECT_EQ(waited.rawHandle(), binder.rawHandle());
    // The registry's own reference outlasts the test, so one AIBinder is expected to remain.
    expectKeptAlive("AIBinder", 1);
}

// Holders take and drop references and then let go of their own, while promoters keep
// promoting a weak reference until it fails: onDestroy runs once, and no promotion ever
// hands out a binder that has already been destroyed.
TEST_F(BinderTest, ConcurrentReferencesDestroyExactlyOnce) {
    constexpr int kHolders = 4;
    constexpr int kPromoters = 4;
    constexpr int kRounds = 2000;
    constexpr int kMaxPromotions = 200000;  // bounds a promoter even if others keep it alive
    Probe probe;
    AIBinder* binder = AIBinder_new(probeClass(), &probe);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    StartGate gate;
    std::atomic<int> promotedAfterDeath{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kHolders; ++t) {
        // Taken here, while the creator's reference still exists, and not inside the thread. A
        // thread that started late could otherwise find the binder already destroyed.
        AIBinder_incStrong(binder);  // the holder's own reference
        threads.emplace_back([&] {
            gate.wait();
            for (int i = 0; i < kRounds; ++i) {
                AIBinder_incStrong(binder);
                AIBinder_decStrong(binder);
            }
            AIBinder_decStrong(binder);
        });
    }
    for (int t = 0; t < kPromoters; ++t) {
        threads.emplace_back([&] {
            gate.wait();
            for (int i = 0; i < kMaxPromotions; ++i) {
                AIBinder* promoted = AIBinder_Weak_promote(weak);
                // A weak reference that has failed to promote cannot succeed later, so null ends
                // the loop.
                if (promoted == nullptr) break;
                // Checked while the promoted reference is held: as long as it is, onDestroy must
                // not have run.
                if (probe.destroyed != 0) promotedAfterDeath++;
                AIBinder_decStrong(promoted);
            }
        });
    }
    // Brings the count from 5 to 4, one for each holder, before the gate opens. The binder's end
    // then falls within the race, on whichever thread releases last.
    AIBinder_decStrong(binder);  // only the threads hold it now
    gate.open();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(probe.destroyed, 1);
    EXPECT_EQ(promotedAfterDeath, 0);
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    // Deleted only after the join, because the promoters share this one weak reference.
    AIBinder_Weak_delete(weak);
}

}  // namespace
}  // namespace platform_test
