// The proxies' caches of the remote version and hash, over both proxies.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>

#include "nfc_test_support.h"

namespace nfc_test {
namespace {

// A peer that answers version and hash queries with `version` and `hash`, or fails them
// with `failure` when it is not STATUS_OK.
struct MetaAnswers {
    // The peer reads these fields at each query, without a lock, so a test changes them between
    // queries and not during one.
    int32_t version = 1;
    std::string hash = kHash;
    binder_status_t failure = STATUS_OK;
};

// Captures the pointer and not a copy, so a later change to the fields shows in the next answer.
// The pointed-to struct must outlive the peer.
ScriptedPeer::Answer answerMeta(const MetaAnswers* answers) {
    return [answers](transaction_code_t code, const AParcel*, AParcel* reply) -> binder_status_t {
        // Returned as the transaction's own result with nothing written, so the proxy sees a
        // transport failure and not a status from the remote.
        if (answers->failure != STATUS_OK) return answers->failure;
        ndk::OwnedAStatus ok(AStatus_newOk());
        // The status header comes before the value because the proxy reads them in that order.
        binder_status_t written = AParcel_writeStatusHeader(reply, ok.rawHandle());
        if (written != STATUS_OK) return written;
        if (code == kVersionCode) return AParcel_writeInt32(reply, answers->version);
        if (code == kHashCode) {
            return AParcel_writeString(reply, answers->hash.data(),
                                       static_cast<int32_t>(answers->hash.size()));
        }
        return STATUS_UNKNOWN_TRANSACTION;
    };
}

// Runs the same tests over both interfaces, relying on the `descriptor`, `fromBinder` and version
// and hash queries they have in common.
template <typename Interface>
class ProxyCacheTest : public PlatformTest {
protected:
    MetaAnswers answers;
    // The declaration order matters: the peer is given the address of `answers`, and the proxy is
    // built from the peer's remote view.
    ScriptedPeer peer{Interface::descriptor, answerMeta(&answers)};
    std::shared_ptr<Interface> proxy = Interface::fromBinder(peer.remote());

    void TearDown() override {
        // Members are destroyed only after teardown, so the proxy is let go by hand before the
        // base class's teardown runs.
        proxy.reset();
        PlatformTest::TearDown();
    }

    int32_t version() {
        // No test has the peer answer -7, so getting it back means the query reported success
        // without writing a value.
        int32_t value = -7;
        EXPECT_EQ(partsOf(proxy->getInterfaceVersion(&value)), okStatus());
        return value;
    }
    std::string hash() {
        std::string value = "sentinel";
        EXPECT_EQ(partsOf(proxy->getInterfaceHash(&value)), okStatus());
        return value;
    }
};
using Interfaces = ::testing::Types<IOvNfc, IOvNfcClientCallback>;
TYPED_TEST_SUITE(ProxyCacheTest, Interfaces);

TYPED_TEST(ProxyCacheTest, ASecondVersionQuerySendsNothing) {
    this->answers.version = 4;
    EXPECT_EQ(this->version(), 4);
    // Taken after the first query, so any growth belongs to the second one. Counting prepared
    // requests as well shows that not even a parcel was built.
    const uint64_t parcelsBefore = ABinderHost_callCount("AIBinder_prepareTransaction");
    const uint64_t sentBefore = ABinderHost_callCount("AIBinder_transact");
    // The remote now says 5, so a repeated 4 can come only from the proxy's cache.
    this->answers.version = 5;
    EXPECT_EQ(this->version(), 4);
    EXPECT_EQ(ABinderHost_callCount("AIBinder_prepareTransaction"), parcelsBefore);
    EXPECT_EQ(ABinderHost_callCount("AIBinder_transact"), sentBefore);
    EXPECT_EQ(this->peer.transactions(), 1);
}

TYPED_TEST(ProxyCacheTest, ASecondHashQuerySendsNothing) {
    this->answers.hash = "first";
    EXPECT_EQ(this->hash(), "first");
    const uint64_t parcelsBefore = ABinderHost_callCount("AIBinder_prepareTransaction");
    const uint64_t sentBefore = ABinderHost_callCount("AIBinder_transact");
    // With a different answer waiting at the peer, getting "first" again shows that the stored
    // text was used.
    this->answers.hash = "second";
    EXPECT_EQ(this->hash(), "first");
    EXPECT_EQ(ABinderHost_callCount("AIBinder_prepareTransaction"), parcelsBefore);
    EXPECT_EQ(ABinderHost_callCount("AIBinder_transact"), sentBefore);
    EXPECT_EQ(this->peer.transactions(), 1);
}

TYPED_TEST(ProxyCacheTest, ARemoteAnsweringTheMarkersIsAskedAgain) {
    // The test expects -1 and "-1" to be passed on to the caller but not to count as cached
    // values.
    this->answers.version = -1;
    this->answers.hash = "-1";
    EXPECT_EQ(this->version(), -1);
    EXPECT_EQ(this->hash(), "-1");
    EXPECT_EQ(this->version(), -1);
    EXPECT_EQ(this->hash(), "-1");
    // Two rounds of one version and one hash query, each sent: 2 x 2 = 4.
    EXPECT_EQ(this->peer.transactions(), 4);
    // Strings that only look like the marker fill the cache.
    this->answers.hash = "-10";
    // The first "-10" query is the fifth transaction and the next is served from the cache. A
    // comparison of the first two characters alone would send a sixth.
    EXPECT_EQ(this->hash(), "-10");
    EXPECT_EQ(this->hash(), "-10");
    EXPECT_EQ(this->peer.transactions(), 5);
}

TYPED_TEST(ProxyCacheTest, AFailedQueryLeavesTheCacheUnfilled) {
    this->answers.failure = STATUS_DEAD_OBJECT;
    int32_t version = -7;
    std::string hash = "sentinel";
    EXPECT_EQ(partsOf(this->proxy->getInterfaceVersion(&version)),
              transportFailure(STATUS_DEAD_OBJECT));
    EXPECT_EQ(partsOf(this->proxy->getInterfaceHash(&hash)), transportFailure(STATUS_DEAD_OBJECT));
    // The out values must keep what the caller put there when the query fails.
    EXPECT_EQ(version, -7);
    EXPECT_EQ(hash, "sentinel");
    this->answers.failure = STATUS_OK;
    EXPECT_EQ(this->version(), 1);
    EXPECT_EQ(this->hash(), kHash);
    // Two failed queries plus two that had to be sent again. Had a failure filled the cache, the
    // count would stay at 2.
    EXPECT_EQ(this->peer.transactions(), 4);
}

TYPED_TEST(ProxyCacheTest, EachProxyHasItsOwnCache) {
    EXPECT_EQ(this->version(), 1);
    EXPECT_EQ(this->hash(), kHash);
    // A second proxy over the same remote view. Its two queries raise the count from 2 to 4, so
    // nothing is shared through the binder.
    std::shared_ptr<TypeParam> other = TypeParam::fromBinder(this->peer.remote());
    int32_t version = 0;
    std::string hash;
    EXPECT_EQ(partsOf(other->getInterfaceVersion(&version)), okStatus());
    EXPECT_EQ(partsOf(other->getInterfaceHash(&hash)), okStatus());
    EXPECT_EQ(this->peer.transactions(), 4);
}

// Two threads ask for the hash for the first time at once: the first holds the proxy's
// lock across its transaction, so the second is answered from the cache. The peer holds
// the first answer back until the second thread is about to call, then a little longer
// (bounded) in which an unguarded second query would arrive.
TYPED_TEST(ProxyCacheTest, ConcurrentFirstHashQueriesSendOneTransaction) {
    // Guards `secondAboutToCall` and `arrived`, which the peer's answer and both sides of the test
    // share.
    std::mutex mutex;
    std::condition_variable changed;
    bool secondAboutToCall = false;
    int arrived = 0;
    ScriptedPeer::Answer meta = answerMeta(&this->answers);
    ScriptedPeer slowPeer(
            TypeParam::descriptor, [&](transaction_code_t code, const AParcel* in, AParcel* reply) {
                std::unique_lock<std::mutex> lock(mutex);
                ++arrived;
                changed.notify_all();
                // Waiting releases the mutex, which lets the second thread set its flag and a
                // further transaction enter this answer. The limit turns a stuck test into a
                // failure.
                EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
                    return secondAboutToCall;
                })) << "the second thread never started";
                // The result is ignored because running into the timeout is the expected course. A
                // second arrival ends the wait early, and the transaction count at the end reports
                // it.
                changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return arrived > 1; });
                lock.unlock();
                return meta(code, in, reply);
            });
    std::shared_ptr<TypeParam> shared = TypeParam::fromBinder(slowPeer.remote());

    std::string first;
    std::string second;
    std::thread firstCaller(
            [&] { EXPECT_EQ(partsOf(shared->getInterfaceHash(&first)), okStatus()); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The second thread may start only once the first query is inside its transaction;
        // otherwise it could become the first caller itself.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 1; }))
                << "the first query never reached the peer";
    }
    std::thread secondCaller([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set before the call, since a caller blocked on the proxy's lock could not signal any
            // more. The extra wait in the peer covers the gap between this flag and the call.
            secondAboutToCall = true;
            changed.notify_all();
        }
        EXPECT_EQ(partsOf(shared->getInterfaceHash(&second)), okStatus());
    });
    // After both joins the strings and the count can be read without a lock.
    firstCaller.join();
    secondCaller.join();
    EXPECT_EQ(first, kHash);
    EXPECT_EQ(second, kHash);
    EXPECT_EQ(slowPeer.transactions(), 1);
}

}  // namespace
}  // namespace nfc_test
