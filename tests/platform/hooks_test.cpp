// The test hooks themselves: call counts, null counts, the observer, failure injection and
// live counts, alone and from many threads.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform_test {
namespace {

using HooksTest = PlatformTest;

TEST_F(HooksTest, CountsCallsAndNullFirstArguments) {
    // Earlier calls in the process may have counted already, so the test compares against a
    // starting value instead of zero.
    const uint64_t inc = calls("AIBinder_incStrong");
    const uint64_t incNull = nullCalls("AIBinder_incStrong");
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    AIBinder_incStrong(binder.rawHandle());
    AIBinder_decStrong(binder.rawHandle());
    AIBinder_incStrong(nullptr);
    // Two calls, one with the binder and one with null. The null call is part of the total and
    // also counts on its own.
    EXPECT_EQ(calls("AIBinder_incStrong"), inc + 2);
    EXPECT_EQ(nullCalls("AIBinder_incStrong"), incNull + 1);

    // A first parameter that is not a pointer never makes a null call.
    const uint64_t fromStatus = calls("AStatus_fromStatus");
    const uint64_t fromStatusNull = nullCalls("AStatus_fromStatus");
    // STATUS_OK is zero, the value that would look like a null pointer if the hook took every
    // first argument for one.
    AStatus_delete(AStatus_fromStatus(STATUS_OK));
    EXPECT_EQ(calls("AStatus_fromStatus"), fromStatus + 1);
    EXPECT_EQ(nullCalls("AStatus_fromStatus"), fromStatusNull);

    // An unknown or null name reads as zero calls and is no error.
    EXPECT_EQ(calls("AIBinder_noSuchFunction"), 0u);
    EXPECT_EQ(calls(nullptr), 0u);
    EXPECT_EQ(calls("ABinderHost_callCount"), 0u) << "the hooks are not counted";
}

TEST_F(HooksTest, ResetClearsEveryCount) {
    AIBinder_incStrong(nullptr);
    AParcel_delete(nullptr);
    // After the reset the checks can use plain zeros, where the other tests need differences.
    ABinderHost_resetCallCounts();
    EXPECT_EQ(calls("AIBinder_incStrong"), 0u);
    EXPECT_EQ(nullCalls("AIBinder_incStrong"), 0u);
    EXPECT_EQ(calls("AParcel_delete"), 0u);
}

TEST_F(HooksTest, PlatformWorkIsNotCounted) {
    Probe probe;
    // The owner's side of the call: it sends back the binder it was given. Its own parcel calls
    // are made by test code and therefore count.
    probe.handler = [](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
        AIBinder* binder = nullptr;
        binder_status_t status = AParcel_readStrongBinder(in, &binder);
        // Skipped when the read failed. The binder is then still null, and the release below runs
        // either way.
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, binder);
        // Writing took a reference for the parcel, so the one that the read handed over must be
        // dropped here.
        AIBinder_decStrong(binder);
        return status;
    };
    ndk::SpAIBinder local = newProbe(probe);
    ndk::SpAIBinder remote(ABinderHost_makeRemote(local.rawHandle()));
    ASSERT_TRUE(AIBinder_associateClass(remote.rawHandle(), probeClass()));
    Probe argumentProbe;
    ndk::SpAIBinder argument = newProbe(argumentProbe, otherClass());

    // Creating the probes and associating the class come before the reset, so the table below
    // holds exact counts for one transaction.
    ABinderHost_resetCallCounts();
    AParcel* request = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(remote.rawHandle(), &request), STATUS_OK);
    // The first of the two counted writes. The handler makes the second when it echoes the binder.
    AParcel_writeStrongBinder(request, argument.rawHandle());
    AParcel* reply = nullptr;
    ASSERT_EQ(AIBinder_transact(remote.rawHandle(), FIRST_CALL_TRANSACTION, &request, &reply, 0),
              STATUS_OK);
    ndk::SpAIBinder back;
    // Kept and not asserted at once: an assertion would leave the test before the reply is
    // deleted.
    const binder_status_t readBack = AParcel_readStrongBinder(reply, back.outParam());

    struct Expected {
        const char* function;
        uint64_t count;
    };
    // Ours, and the owner's callback's; never the token, the encoding or the views.
    const Expected expected[] = {
            {"AIBinder_prepareTransaction", 1},
            {"AIBinder_transact", 1},
            {"AParcel_writeString", 0},
            {"AParcel_readString", 0},
            {"AParcel_create", 0},
            {"AParcel_delete", 0},
            {"AParcel_writeStrongBinder", 2},
            {"AParcel_readStrongBinder", 2},
            {"AIBinder_getUserData", 1},
            {"AIBinder_decStrong", 1},
            {"AIBinder_incStrong", 0},
    };
    // Checked before the reply is deleted, which is why zero deletes are expected. The request was
    // consumed by the transaction without a counted delete.
    for (const Expected& e : expected) EXPECT_EQ(calls(e.function), e.count) << e.function;
    AParcel_delete(reply);
    ASSERT_EQ(readBack, STATUS_OK);
    // The argument made the trip to the owner and back and arrives as the same local pointer, not
    // as a view of itself.
    EXPECT_EQ(back.rawHandle(), argument.rawHandle());
}

// Calls in the order the observer saw them. The mutex is there because the observer runs on
// whichever thread makes the call.
struct Observed {
    std::mutex mutex;
    std::vector<std::pair<std::string, const void*>> calls;
};
// Global because the observer is a bare function pointer with no room for a user argument.
Observed gObserved;

void observe(const char* function, const void* first) {
    std::lock_guard<std::mutex> lock(gObserved.mutex);
    gObserved.calls.emplace_back(function, first);
}

TEST_F(HooksTest, ObserverSeesEachCallWithItsFirstArgument) {
    // No observer is installed yet, so clearing needs no lock.
    gObserved.calls.clear();
    ndk::OwnedAParcel parcel(AParcel_create());
    // Installed after the parcel was created, so the creation is not in the list.
    ABinderHost_setCallObserver(observe);
    AParcel_writeInt32(parcel.rawHandle(), 5);
    AIBinder_decStrong(nullptr);
    // The inner call runs first, so the list shows the creation and then the deletion. The
    // creation's first argument is the number 3, not a pointer, and is reported as null.
    AStatus_delete(AStatus_fromServiceSpecificError(3));
    // Removed before the next write, which must not appear in the list.
    ABinderHost_setCallObserver(nullptr);
    AParcel_writeInt32(parcel.rawHandle(), 6);
    const std::vector<std::pair<std::string, const void*>> expected = {
            {"AParcel_writeInt32", parcel.rawHandle()},
            {"AIBinder_decStrong", nullptr},
            {"AStatus_fromServiceSpecificError", nullptr},
            {"AStatus_delete", nullptr},
    };
    // Fatal on a mismatch, because the code below indexes up to the fourth entry.
    ASSERT_EQ(gObserved.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(gObserved.calls[i].first, expected[i].first);
        // The test never holds the status's address, so this entry is only checked for being
        // non-null, after the loop.
        if (expected[i].first != "AStatus_delete") {
            EXPECT_EQ(gObserved.calls[i].second, expected[i].second);
        }
    }
    EXPECT_NE(gObserved.calls[3].second, nullptr) << "the status being deleted";
}

TEST_F(HooksTest, FailedCallFailsOnceAfterItsSkipsAndStillCounts) {
    struct Case {
        const char* name;
        uint32_t skip;
    };
    const Case cases[] = {{"next call", 0}, {"third call", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        gObserved.calls.clear();
        ABinderHost_setCallObserver(observe);
        const uint64_t before = calls("AParcel_writeInt32");
        // The skip is the number of calls that still pass: 0 refuses the next call and 2 refuses
        // the third.
        ABinderHost_failCall("AParcel_writeInt32", c.skip, STATUS_NO_MEMORY);
        std::vector<binder_status_t> results;
        // Two calls beyond the skip: the one refused and one more to show that the failure is
        // spent. With a skip of 2 the results are OK, OK, NO_MEMORY, OK.
        for (uint32_t i = 0; i < c.skip + 2; ++i)
            results.push_back(AParcel_writeInt32(parcel.rawHandle(), 1));
        ABinderHost_setCallObserver(nullptr);
        std::vector<binder_status_t> expected(c.skip + 2, STATUS_OK);
        expected[c.skip] = STATUS_NO_MEMORY;
        EXPECT_EQ(results, expected);
        EXPECT_EQ(calls("AParcel_writeInt32"), before + c.skip + 2);
        // The observer is told of the refused call as well.
        EXPECT_EQ(gObserved.calls.size(), c.skip + 2u);
        // Each successful write adds four bytes. With a skip of 2, three of the four writes
        // succeed and the parcel holds 12.
        EXPECT_EQ(AParcel_getDataSize(parcel.rawHandle()), static_cast<int32_t>(4 * (c.skip + 1)))
                << "the refused write wrote nothing";
    }
}

TEST_F(HooksTest, RefusalTakesTheShapeOfTheResult) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);

    // A function that returns a pointer is refused with null. The armed status itself does not
    // reach the caller.
    ABinderHost_failCall("AParcel_create", 0, STATUS_NO_MEMORY);
    EXPECT_EQ(AParcel_create(), nullptr);

    // For a bool the refusal is false. The second call gives the real answer again.
    ABinderHost_failCall("AIBinder_isAlive", 0, STATUS_DEAD_OBJECT);
    EXPECT_FALSE(AIBinder_isAlive(binder.rawHandle()));
    EXPECT_TRUE(AIBinder_isAlive(binder.rawHandle()));

    // Even an armed STATUS_OK refuses the call: the arming decides that, not the value.
    ABinderHost_failCall("AIBinder_incStrong", 0, STATUS_OK);
    AIBinder_incStrong(binder.rawHandle());
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), 1)
            << "a refused void call does not run";

    // A function that returns a number returns the armed value unchanged, so -77 comes straight
    // through.
    ABinderHost_failCall("AIBinder_debugGetRefCount", 0, -77);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), -77);

    ABinderHost_failCall("AIBinder_new", 0, STATUS_NO_MEMORY);
    EXPECT_EQ(AIBinder_new(probeClass(), &probe), nullptr);
    // The one creation is that of the probe binder at the top of the test.
    EXPECT_EQ(probe.created, 1) << "a refused AIBinder_new runs no onCreate";

    // A refused transaction still takes the request.
    AParcel* request = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder.rawHandle(), &request), STATUS_OK);
    ABinderHost_failCall("AIBinder_transact", 0, STATUS_DEAD_OBJECT);
    // A marker that is never dereferenced. It is non-null, so the null expected afterwards must
    // have been written by the refused call.
    AParcel* reply = reinterpret_cast<AParcel*>(&probe);
    EXPECT_EQ(AIBinder_transact(binder.rawHandle(), FIRST_CALL_TRANSACTION, &request, &reply, 0),
              STATUS_DEAD_OBJECT);
    // The caller's pointer is cleared, so the request is no longer the caller's to delete.
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(probe.transactions, 0);
}

TEST_F(HooksTest, ClearFailuresDisarmsAndUnknownNamesAreIgnored) {
    ABinderHost_failCall("AParcel_create", 0, STATUS_NO_MEMORY);
    // Neither an unknown name nor a null one has any effect, and neither needs clearing.
    ABinderHost_failCall("AParcel_noSuchFunction", 0, STATUS_NO_MEMORY);
    ABinderHost_failCall(nullptr, 0, STATUS_NO_MEMORY);
    ABinderHost_clearFailures();
    ndk::OwnedAParcel parcel(AParcel_create());
    EXPECT_NE(parcel.rawHandle(), nullptr);
    // Arming again replaces the earlier arming of the same function.
    ABinderHost_failCall("AParcel_writeBool", 0, STATUS_BAD_VALUE);
    ABinderHost_failCall("AParcel_writeBool", 1, STATUS_NO_INIT);
    // Had the first arming survived, this call would return STATUS_BAD_VALUE. The second arming
    // skips one call, refuses the next and leaves nothing for the third.
    EXPECT_EQ(AParcel_writeBool(parcel.rawHandle(), true), STATUS_OK);
    EXPECT_EQ(AParcel_writeBool(parcel.rawHandle(), true), STATUS_NO_INIT);
    EXPECT_EQ(AParcel_writeBool(parcel.rawHandle(), true), STATUS_OK);
}

TEST_F(HooksTest, LiveCountsFollowEachKindOfObject) {
    // Starting values, since other objects may be alive in the process.
    const int64_t binders = ABinderHost_liveCount("AIBinder");
    const int64_t weaks = ABinderHost_liveCount("AIBinder_Weak");
    const int64_t parcels = ABinderHost_liveCount("AParcel");
    const int64_t statuses = ABinderHost_liveCount("AStatus");
    Probe probe;
    AIBinder* local = AIBinder_new(probeClass(), &probe);
    AIBinder* remote = ABinderHost_makeRemote(local);
    AIBinder_Weak* weak = AIBinder_Weak_new(local);
    AParcel* parcel = AParcel_create();
    AStatus* status = AStatus_newOk();
    // The local binder and its view are separate objects of the same kind, so the count rises by
    // two.
    EXPECT_EQ(ABinderHost_liveCount("AIBinder"), binders + 2);
    EXPECT_EQ(ABinderHost_liveCount("AIBinder_Weak"), weaks + 1);
    EXPECT_EQ(ABinderHost_liveCount("AParcel"), parcels + 1);
    EXPECT_EQ(ABinderHost_liveCount("AStatus"), statuses + 1);
    AIBinder_decStrong(remote);
    AIBinder_decStrong(local);
    AIBinder_Weak_delete(weak);
    AParcel_delete(parcel);
    AStatus_delete(status);
    EXPECT_EQ(ABinderHost_liveCount("AIBinder"), binders);
    EXPECT_EQ(ABinderHost_liveCount("AIBinder_Weak"), weaks);
    EXPECT_EQ(ABinderHost_liveCount("AParcel"), parcels);
    EXPECT_EQ(ABinderHost_liveCount("AStatus"), statuses);
    // A kind that is not tracked gives -1, which cannot be mistaken for a kind with no live
    // objects.
    EXPECT_EQ(ABinderHost_liveCount("AIBinder_Class"), -1);
    EXPECT_EQ(ABinderHost_liveCount(nullptr), -1);
}

// Many threads call counted functions while one arms failures one after another and
// another swaps the observer: every call is counted, and each arming refuses exactly one
// call. Workers keep calling until the last arming has fired, so no arming waits forever.
TEST_F(HooksTest, CountsAndFailuresAreExactUnderConcurrency) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 2000;
    constexpr int kArmings = 50;
    // Zeroed before any thread starts, so the final counts can be compared with the totals as they
    // are.
    ABinderHost_resetCallCounts();
    StartGate gate;
    std::atomic<int> refused{0};
    std::atomic<bool> armingDone{false};
    std::atomic<uint64_t> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            gate.wait();
            uint64_t made = 0;
            // At least 2000 calls per worker, and more until the last arming has fired. Stopping
            // earlier could leave the arming thread waiting for a refusal that no call would
            // bring.
            for (; made < kCalls || !armingDone.load(); ++made) {
                AParcel* parcel = AParcel_create();
                if (parcel == nullptr) {
                    refused++;
                    // The loop still advances made, so refused calls are part of the total, but
                    // they make neither of the two calls below.
                    continue;
                }
                AIBinder_incStrong(nullptr);
                AParcel_delete(parcel);
            }
            total += made;
        });
    }
    threads.emplace_back([&] {
        gate.wait();
        for (int i = 0; i < kArmings; ++i) {
            // Read before arming. A refusal that came between the arming and a later read would be
            // missed, and the wait below might never end.
            const int before = refused.load();
            // The next arming is set only after this one has fired. A second arming of the same
            // function would replace the first and lose a refusal.
            ABinderHost_failCall("AParcel_create", 3, STATUS_NO_MEMORY);
            while (refused.load() == before) std::this_thread::yield();
        }
        armingDone = true;
    });
    threads.emplace_back([&] {
        gate.wait();
        for (int i = 0; i < 1000; ++i) {
            // The plus turns the lambda into a function pointer, which gives it a common type with
            // nullptr.
            ABinderHost_setCallObserver(i % 2 == 0 ? +[](const char*, const void*) {} : nullptr);
        }
        ABinderHost_setCallObserver(nullptr);
    });
    gate.open();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused, kArmings);
    // Every creation counts, refused or not. Only successful ones reach the other two calls, so
    // those totals are lower by the 50 refusals.
    EXPECT_EQ(calls("AParcel_create"), total.load());
    EXPECT_EQ(calls("AParcel_delete"), total.load() - kArmings);
    EXPECT_EQ(nullCalls("AIBinder_incStrong"), total.load() - kArmings);
    EXPECT_EQ(nullCalls("AParcel_delete"), 0u);
}

}  // namespace
}  // namespace platform_test
