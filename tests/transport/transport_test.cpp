// Binder calls between real processes over the socket transport: the test process and
// transport_peer children, driven through the C API.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/service_names.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/live_count_test.h>
#include <test_support/temp_dir.h>

#include "peer_process.h"
#include "raw_connection.h"
#include "socket/frame.h"
#include "test_binder.h"

namespace transport_test {
namespace {

using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;

// A bound for waits that normally end much sooner. It is used up when something hangs, so a large
// value costs a passing run nothing.
constexpr auto kPatience = std::chrono::seconds(10);

// Waits on the process state's condition until `done` holds; false after kPatience.
template <typename Done>
bool waitFor(Done done) {
    ProcessState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // `done` runs with s.mutex held, so it may read the state but must not lock the mutex again.
    // It is checked before the first wait, so a condition that already holds returns at once.
    return s.changed.wait_for(lock, kPatience, [&] { return done(s); });
}

// Every test leaves the binders, weak references, parcels and statuses of this process as
// it found them, once the peers have given back what they held (which travels
// asynchronously, on the lifelines).
class TransportTest : public orvek_test::LiveCountTest {
protected:
    void SetUp() override {
        ProcessState& s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Objects kept by earlier tests in the same process are part of this baseline. With 5
            // created and 3 destroyed the test starts from 2, and TearDown expects 2 again plus
            // whatever the test kept.
            liveObjectsBefore_ = s.created - s.destroyed;
        }
        LiveCountTest::SetUp();
        // The thread that handles a peer's death holds its binders for the moment it
        // marks them dead, after their recipients have fired; the counts settle then.
        waitForCountsToSettle(kPatience);
    }

    void TearDown() override {
        // The test body's locals are gone by now, so what may still be on its way is the peers'
        // releases. With a baseline of 2 and one keepObject() call, this waits for 3.
        const bool settled = waitFor([&](ProcessState& s) {
            return s.created - s.destroyed == liveObjectsBefore_ + keptObjects_;
        });
        // A non-fatal check, so that the base class's TearDown below still runs after a failure
        // here.
        EXPECT_TRUE(settled) << "objects of this process are still held: a peer never gave its "
                                "references back (look at the lifeline's release notices)";
        LiveCountTest::TearDown();
    }

    // A service this test publishes stays published (and alive) until the process ends.
    void keepObject() {
        // The object is entered in two tallies, one for the created/destroyed count in TearDown
        // and one for the base class's live counts. Call this once for an object, however many
        // names it is published under.
        ++keptObjects_;
        expectKeptAlive("AIBinder", 1);
    }

    // Unique within the run, whether each test runs in a process of its own or not.
    static std::string uniqueName(const char* what) {
        static int counter = 0;
        // The pid separates processes and the counter separates calls within one, giving names
        // such as "test.812.3.peer".
        return "test." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "." + what;
    }

    // A spawned peer and its service.
    struct Peer {
        std::unique_ptr<PeerProcess> process;
        ndk::SpAIBinder service;
    };
    // Returns void and fills an out parameter because the ASSERT macros need a void function. A
    // fatal failure merely returns from here, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    static void startPeer(const char* what, Peer* peer) {
        peer->process = std::make_unique<PeerProcess>(uniqueName(what));
        ASSERT_EQ(peer->process->error(), "");
        peer->service.replace(peer->process->service());
        ASSERT_NE(peer->service.rawHandle(), nullptr)
                << "the peer never published " << peer->process->serviceName()
                << " (see its stderr above; look at addService and the directory "
                << ABinderHost_serviceDirectory() << ")";
    }

private:
    int liveObjectsBefore_ = 0;
    int keptObjects_ = 0;
};

TEST_F(TransportTest, CallsCrossBothWaysAndNestedCallbacksAreServedDuringTheCall) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    EXPECT_TRUE(AIBinder_isRemote(peer.service.rawHandle()));
    int32_t value = 0;
    std::string text;
    ASSERT_EQ(echo(peer.service.rawHandle(), 42, "hello", &value, &text), STATUS_OK);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(text, "hello");

    // The peer calls our callback while our call waits for its reply.
    ndk::SpAIBinder callback(newObject());
    int32_t result = 0;
    // The peer sends 7 to the callback's kNotify, which answers 7 + 1000, and passes that on as
    // the result of this call. The outer call is still open while this process serves the inner
    // one.
    ASSERT_EQ(callWithBinder(peer.service.rawHandle(), kCallBack, callback.rawHandle(), 7, &result),
              STATUS_OK);
    EXPECT_EQ(result, 1007);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        EXPECT_EQ(state().lastNotifyPid, peer.process->pid()) << "the callback's calling pid";
    }
    // Shows that the peer can still be reached after the nested exchange.
    EXPECT_EQ(AIBinder_ping(peer.service.rawHandle()), STATUS_OK);
}

TEST_F(TransportTest, CallingIdentityIsTheKernelsViewOfTheCaller) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    // Filled in the order of kIdentity's reply: calling uid, calling pid, then the peer's own pid.
    int32_t identity[3] = {};
    ASSERT_EQ(callForInts(peer.service.rawHandle(), kIdentity, identity, 3), STATUS_OK);
    EXPECT_EQ(identity[0], static_cast<int32_t>(::getuid()));
    EXPECT_EQ(identity[1], ::getpid());
    EXPECT_EQ(identity[2], peer.process->pid());
}

TEST_F(TransportTest, BindersTravelInParcelsBothWays) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    // Theirs to us: a remote binder whose calls reach its owner.
    AIBinder* object = nullptr;
    ASSERT_EQ(callForBinder(peer.service.rawHandle(), kNewObject, &object), STATUS_OK);
    // Takes over the strong reference that callForBinder returned, so it is released even when an
    // assertion below leaves the test early.
    ndk::SpAIBinder remote(object);
    ASSERT_NE(remote.rawHandle(), nullptr);
    EXPECT_TRUE(AIBinder_isRemote(remote.rawHandle()));
    EXPECT_EQ(AIBinder_getUserData(remote.rawHandle()), nullptr);
    // A remote binder needs a class before a transaction can be prepared on it, so this must come
    // before callForInts.
    ASSERT_TRUE(AIBinder_associateClass(remote.rawHandle(), peerClass()));
    int32_t identity[3] = {};
    ASSERT_EQ(callForInts(remote.rawHandle(), kIdentity, identity, 3), STATUS_OK);
    // The object reports the pid of the process it runs in, which proves that the call reached the
    // peer and was not answered here.
    EXPECT_EQ(identity[2], peer.process->pid());

    // Ours to them: they call it later, outside our call.
    ndk::SpAIBinder mine(newObject());
    // kHold takes just a binder and returns no value, so the 0 and the null result are fillers.
    ASSERT_EQ(callWithBinder(peer.service.rawHandle(), kHold, mine.rawHandle(), 0, nullptr),
              STATUS_OK);
    HeldCall held;
    ASSERT_EQ(callHeld(peer.service.rawHandle(), 5, &held), STATUS_OK);
    // There are two statuses to check: the one asserted above is for our call to the peer, and
    // this one is for the peer's own call to the binder it holds.
    EXPECT_EQ(held.status, STATUS_OK);
    EXPECT_EQ(held.result, 1005);
    // Empties the slot while the peer is still running, so our object comes back through an
    // ordinary release and not through the peer's end.
    ASSERT_EQ(callInt(peer.service.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
}

TEST_F(TransportTest, TheSameRemoteObjectIsTheSameBinderAndOursComesHome) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    AIBinder* first = nullptr;
    AIBinder* second = nullptr;
    ASSERT_EQ(callForBinder(peer.service.rawHandle(), kSingleton, &first), STATUS_OK);
    ndk::SpAIBinder a(first);
    ASSERT_EQ(callForBinder(peer.service.rawHandle(), kSingleton, &second), STATUS_OK);
    ndk::SpAIBinder b(second);
    // `a` still holds its reference when the second reply arrives, so equal pointers mean one
    // shared binder and not an address that was freed and used again.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, peer.service.rawHandle()) << "the service is the peer's singleton";

    ndk::SpAIBinder mine(newObject());
    ASSERT_EQ(callWithBinder(peer.service.rawHandle(), kHold, mine.rawHandle(), 0, nullptr),
              STATUS_OK);
    AIBinder* back = nullptr;
    ASSERT_EQ(callForBinder(peer.service.rawHandle(), kGetHeld, &back), STATUS_OK);
    ndk::SpAIBinder home(back);
    // Our own object returns as the local binder itself, not as a remote binder that leads back to
    // this process.
    EXPECT_EQ(back, mine.rawHandle());
    EXPECT_FALSE(AIBinder_isRemote(back));
    ASSERT_EQ(callInt(peer.service.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
}

TEST_F(TransportTest, AssociatingARemoteBinderComparesTheOwnersDescriptor) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    AIBinder* object = nullptr;
    ASSERT_EQ(callForBinder(peer.service.rawHandle(), kNewObject, &object), STATUS_OK);
    ndk::SpAIBinder remote(object);
    EXPECT_EQ(AIBinder_getClass(remote.rawHandle()), nullptr);
    AParcel* in = nullptr;
    // A binder without a class cannot start a transaction, since the class supplies the descriptor
    // that is written at the head of the request.
    EXPECT_EQ(AIBinder_prepareTransaction(remote.rawHandle(), &in), STATUS_INVALID_OPERATION);
    // The failed attempt must leave the class unset, otherwise the association with the right
    // class further down could not succeed.
    EXPECT_FALSE(AIBinder_associateClass(remote.rawHandle(), otherClass()));
    EXPECT_EQ(AIBinder_getClass(remote.rawHandle()), nullptr);
    EXPECT_TRUE(AIBinder_associateClass(remote.rawHandle(), peerClass()));
    EXPECT_EQ(AIBinder_getClass(remote.rawHandle()), peerClass());
}

TEST_F(TransportTest, ABinderForwardedToAThirdProcessReachesItsOwner) {
    Peer owner, holder;
    ASSERT_NO_FATAL_FAILURE(startPeer("owner", &owner));
    ASSERT_NO_FATAL_FAILURE(startPeer("holder", &holder));
    // The owner's binder goes from us to the holder, which takes its own reference at the
    // owner and calls it there directly.
    ASSERT_EQ(callWithBinder(holder.service.rawHandle(), kHold, owner.service.rawHandle(), 0,
                             nullptr),
              STATUS_OK);
    HeldCall held;
    ASSERT_EQ(callHeld(holder.service.rawHandle(), 6, &held), STATUS_OK);
    EXPECT_EQ(held.status, STATUS_OK);
    EXPECT_EQ(held.result, 1006);
    // Forwarded back in a reply, it is the binder we already hold.
    AIBinder* back = nullptr;
    ASSERT_EQ(callForBinder(holder.service.rawHandle(), kGetHeld, &back), STATUS_OK);
    ndk::SpAIBinder returned(back);
    // The binder went from us to the holder and back, and it must still resolve to the one binder
    // this process has for the owner's object.
    EXPECT_EQ(back, owner.service.rawHandle());
    // The holder's reference is its own: the owner stays reachable from it after ours goes.
    owner.service.replace();
    // Our reference to the owner's service was dropped just before this, so the result of 7 + 1000
    // can come only through the reference the holder took for itself.
    ASSERT_EQ(callHeld(holder.service.rawHandle(), 7, &held), STATUS_OK);
    EXPECT_EQ(held.status, STATUS_OK);
    EXPECT_EQ(held.result, 1007);
    ASSERT_EQ(callInt(holder.service.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
}

TEST_F(TransportTest, OneWayCallsReturnAtOnceAndArriveInOrderBeforeLaterCalls) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    // A baseline, because the peer may already have counted transactions. The count leaves the
    // kCallCount queries themselves out, so the two queries in this test do not disturb the
    // difference of 10.
    int32_t before = 0;
    ASSERT_EQ(callInt(peer.service.rawHandle(), kCallCount, 0, &before), STATUS_OK);
    for (int i = 0; i < 10; ++i) {
        ndk::OwnedAParcel in;
        ASSERT_EQ(AIBinder_prepareTransaction(peer.service.rawHandle(), in.outParam()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(in.rawHandle(), i), STATUS_OK);
        // AIBinder_transact takes ownership of the request, so the wrapper has to let go of it
        // first or the parcel would be freed twice.
        AParcel* request = in.detach();
        ndk::OwnedAParcel out;
        ASSERT_EQ(AIBinder_transact(peer.service.rawHandle(), kNotify, &request, out.outParam(),
                                    FLAG_ONEWAY),
                  STATUS_OK);
    }
    // This thread's calls share one connection, served in order.
    int32_t after = 0;
    // This call waits for a reply, and on an ordered connection the reply comes after the ten
    // one-way calls have been served. The count can therefore be compared without polling.
    ASSERT_EQ(callInt(peer.service.rawHandle(), kCallCount, 0, &after), STATUS_OK);
    EXPECT_EQ(after, before + 10);
}

// The call connections between `pid` and the process writing the trace file at `path`
// (opened by either), as that process's trace names them.
size_t connectionsFrom(const std::string& path, pid_t pid) {
    // A file that does not exist yet yields no lines, so the result is then 0.
    std::ifstream trace(path);
    const std::string from = " peer=" + std::to_string(pid);
    size_t count = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find(" event=connection-opened ") == std::string::npos) continue;
        const size_t at = line.find(from);
        // The pid must be followed by a space or the end of the line, so that " peer=12" is not
        // found in " peer=123".
        if (at != std::string::npos &&
            (at + from.size() == line.size() || line[at + from.size()] == ' ')) {
            ++count;
        }
    }
    return count;
}

TEST_F(TransportTest, OneWayCallsForwardingABinderKeepTheirConnection) {
    // The service's trace names each call connection it is handed.
    orvek_test::TempDir traces("transport-trace");
    ASSERT_EQ(traces.error(), "");
    const std::string trace = traces.path() + "/service.trace";
    // Declared after `traces`, so both peers are gone before the directory that holds the
    // service's trace file is.
    Peer owner, service;
    ASSERT_NO_FATAL_FAILURE(startPeer("owner", &owner));
    // The steps of startPeer are repeated here because the service needs an extra environment
    // variable, which startPeer has no parameter for.
    service.process =
            std::make_unique<PeerProcess>(uniqueName("service"), std::vector<std::string>{},
                                          std::vector<std::string>{"BINDER_HOST_TRACE=" + trace});
    ASSERT_EQ(service.process->error(), "");
    service.service.replace(service.process->service());
    ASSERT_NE(service.service.rawHandle(), nullptr);
    const size_t before = connectionsFrom(trace, ::getpid());
    // Guards the comparison at the end: if the trace named no connection of ours, 0 would equal 0
    // and the test would pass without having checked anything.
    ASSERT_GE(before, 1u) << "the service traced no connection of ours (" << trace << ")";
    // Each carries the owner's binder, so each waits for the service's acknowledgement
    // that it holds its own reference: an exchange that ends in step.
    for (int i = 0; i < 4; ++i) {
        ndk::OwnedAParcel in;
        ASSERT_EQ(AIBinder_prepareTransaction(service.service.rawHandle(), in.outParam()),
                  STATUS_OK);
        ASSERT_EQ(AParcel_writeStrongBinder(in.rawHandle(), owner.service.rawHandle()), STATUS_OK);
        AParcel* request = in.detach();
        ndk::OwnedAParcel out;
        ASSERT_EQ(AIBinder_transact(service.service.rawHandle(), kHold, &request, out.outParam(),
                                    FLAG_ONEWAY),
                  STATUS_OK);
    }
    HeldCall held;
    // A call that waits for its reply, made from the same thread, so it also marks the point where
    // the four one-way calls have been handled. The result 4 + 1000 shows that the forwarded
    // binder works.
    ASSERT_EQ(callHeld(service.service.rawHandle(), 4, &held), STATUS_OK);
    EXPECT_EQ(held.status, STATUS_OK);
    EXPECT_EQ(held.result, 1004);
    // If a forwarded binder had left the connection out of step, it would have been replaced, and
    // the trace would show at least one more opening.
    EXPECT_EQ(connectionsFrom(trace, ::getpid()), before)
            << "this thread's calls did not all go on the connection it had";
    ASSERT_EQ(callInt(service.service.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
}

TEST_F(TransportTest, AnObjectLivesWhileAPeerHoldsItAndDiesWhenItReleases) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    int destroyedBefore;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // The counter covers the whole process and earlier tests have moved it, so the checks
        // below compare with this value.
        destroyedBefore = state().destroyed;
    }
    ndk::SpAIBinder mine(newObject());
    ASSERT_EQ(callWithBinder(peer.service.rawHandle(), kHold, mine.rawHandle(), 0, nullptr),
              STATUS_OK);
    mine.replace();
    // The peer's reference alone keeps it: a call through it still arrives.
    HeldCall held;
    // Our own reference went with replace(), so the 1001 that comes back was produced by an object
    // that the peer's reference alone keeps alive.
    ASSERT_EQ(callHeld(peer.service.rawHandle(), 1, &held), STATUS_OK);
    EXPECT_EQ(held.status, STATUS_OK);
    EXPECT_EQ(held.result, 1001);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        EXPECT_EQ(state().destroyed, destroyedBefore);
    }
    ASSERT_EQ(callInt(peer.service.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
    // The release arrives some time after kDropHeld has been answered, so the counter is waited
    // for and not read once.
    EXPECT_TRUE(waitFor([&](ProcessState& s) { return s.destroyed == destroyedBefore + 1; }))
            << "onDestroy never ran after the peer released (look at the release notice)";

    // And theirs: dropping our remote binder lets the peer's object go.
    AIBinder* object = nullptr;
    ASSERT_EQ(callForBinder(peer.service.rawHandle(), kNewObject, &object), STATUS_OK);
    AIBinder_decStrong(object);
    int32_t stats[5] = {};
    bool peerReleased = false;
    for (int attempt = 0; attempt < 1000 && !peerReleased; ++attempt) {
        // Our release travels on the lifeline and our next call on a call connection; the
        // peer's count settles on its own schedule, so ask until it has.
        ASSERT_EQ(callForInts(peer.service.rawHandle(), kStats, stats, 5), STATUS_OK);
        // Index 3 is the number of objects destroyed in the peer. The process is new, so a value
        // of 1 means the object we just released.
        peerReleased = stats[3] == 1;
        if (!peerReleased) std::this_thread::yield();
    }
    EXPECT_TRUE(peerReleased) << "the peer's object was never destroyed after we released it";
}

TEST_F(TransportTest, AKilledPeersReferencesAreDropped) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    int destroyedBefore;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        destroyedBefore = state().destroyed;
    }
    ndk::SpAIBinder mine(newObject());
    ASSERT_EQ(callWithBinder(peer.service.rawHandle(), kHold, mine.rawHandle(), 0, nullptr),
              STATUS_OK);
    mine.replace();
    // The peer gets no chance to send a release, so the object can go only because this process
    // notices that the peer has ended.
    peer.process->kill();
    EXPECT_TRUE(waitFor([&](ProcessState& s) { return s.destroyed == destroyedBefore + 1; }))
            << "onDestroy never ran after the holder was killed (look at the lifeline's end)";
}

// Counts firings of a death recipient; the cookie is the counter.
struct DeathCount {
    // The struct has its own lock and condition, apart from the shared process state. It is the
    // recipient's cookie, so it must stay alive for as long as the recipient may fire.
    std::mutex mutex;
    std::condition_variable changed;
    int fired = 0;

    static void onDied(void* cookie) {
        auto* count = static_cast<DeathCount*>(cookie);
        std::lock_guard<std::mutex> lock(count->mutex);
        ++count->fired;
        // Notified with the mutex held, so a waiter cannot return and destroy the struct while the
        // condition is still being used here.
        count->changed.notify_all();
    }
    bool waitFired() {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns at once when the recipient has already fired, so it makes no difference whether
        // the death comes before or after this call.
        return changed.wait_for(lock, kPatience, [&] { return fired > 0; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return fired;
    }
};

TEST_F(TransportTest, AKilledServiceGivesDeadObjectToCallsInFlightAndLaterAndFiresRecipientsOnce) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    DeathCount deaths;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(DeathCount::onDied);
    ASSERT_EQ(AIBinder_linkToDeath(peer.service.rawHandle(), recipient, &deaths), STATUS_OK);

    // std::launch::async makes the call start on a thread of its own straight away. A deferred
    // task would not run until get(), and the wait for 'B' would then be in vain.
    auto inFlight = std::async(std::launch::async, [&] {
        return callInt(peer.service.rawHandle(), kBlock, 0, nullptr);
    });
    ASSERT_TRUE(peer.process->readByte('B', 10000)) << "the blocking call never reached the peer";
    // Killed only after 'B' has been read, which proves that the peer is inside kBlock. An earlier
    // kill would test a call to a dead peer, not one in flight.
    peer.process->kill();
    // Waits with a bound before get(), which would block without end if the call hung.
    ASSERT_EQ(inFlight.wait_for(kPatience), std::future_status::ready)
            << "a call in flight to a killed peer hangs (look at the call connection's read)";
    EXPECT_EQ(inFlight.get(), STATUS_DEAD_OBJECT);

    EXPECT_TRUE(deaths.waitFired()) << "the death recipient never fired";
    int32_t value = 0;
    std::string text;
    EXPECT_EQ(echo(peer.service.rawHandle(), 1, "x", &value, &text), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_ping(peer.service.rawHandle()), STATUS_DEAD_OBJECT);
    EXPECT_FALSE(AIBinder_isAlive(peer.service.rawHandle()));
    // Read after the failed echo and ping, so it also shows that finding the peer dead again does
    // not fire the recipient a second time.
    EXPECT_EQ(deaths.count(), 1);
    // A link to a dead binder is refused, so the caller learns of the death from the status and
    // not from a notification.
    EXPECT_EQ(AIBinder_linkToDeath(peer.service.rawHandle(), recipient, &deaths),
              STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);
}

// What a service does with a client that holds a call and never answers: this process ends
// its connections with the owner as the owner's death would, the call returns, and the
// owner may be reached again afresh. Nothing but a binder of another process can be ended.
TEST_F(TransportTest, DisconnectingAnOwnerEndsTheCallItHoldsAndItMayBeReachedAgain) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    DeathCount deaths;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(DeathCount::onDied);
    ASSERT_EQ(AIBinder_linkToDeath(peer.service.rawHandle(), recipient, &deaths), STATUS_OK);

    auto inFlight = std::async(std::launch::async, [&] {
        return callInt(peer.service.rawHandle(), kBlock, 0, nullptr);
    });
    ASSERT_TRUE(peer.process->readByte('B', 10000)) << "the blocking call never reached the peer";
    // The peer process keeps running here, unlike in the test before. What ends is this process's
    // connection to it, and the blocked call must return just the same.
    EXPECT_EQ(ABinderHost_disconnectOwner(peer.service.rawHandle()), STATUS_OK);
    ASSERT_EQ(inFlight.wait_for(kPatience), std::future_status::ready)
            << "a call held by a disconnected owner hangs (look at Peer::markDead)";
    EXPECT_EQ(inFlight.get(), STATUS_DEAD_OBJECT);
    EXPECT_TRUE(deaths.waitFired());
    EXPECT_EQ(deaths.count(), 1);
    EXPECT_FALSE(AIBinder_isAlive(peer.service.rawHandle()));
    // The binder is already dead after the first disconnect, so a second one reports that.
    EXPECT_EQ(ABinderHost_disconnectOwner(peer.service.rawHandle()), STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);

    // The old binder stays dead for good. A new lookup by name reaches the same process again, and
    // the binder it gives is alive.
    ndk::SpAIBinder again(AServiceManager_checkService(peer.process->serviceName().c_str()));
    ASSERT_NE(again.rawHandle(), nullptr);
    EXPECT_TRUE(AIBinder_isAlive(again.rawHandle()));
    // The class set on the old binder does not carry over to this one, and echo needs it to
    // prepare its request.
    ASSERT_TRUE(AIBinder_associateClass(again.rawHandle(), peerClass()));
    int32_t value = 0;
    std::string text;
    // The first call still occupies the peer, since kBlock does not return, so this one has to be
    // served alongside it.
    EXPECT_EQ(echo(again.rawHandle(), 7, "back", &value, &text), STATUS_OK);
    EXPECT_EQ(value, 7);

    ndk::SpAIBinder local(newObject());
    // A remote view of an object that lives in this process. There is no other process behind it
    // to disconnect, so it is refused just as null and the local binder are.
    ndk::SpAIBinder view(ABinderHost_makeRemote(local.rawHandle()));
    EXPECT_EQ(ABinderHost_disconnectOwner(nullptr), STATUS_INVALID_OPERATION);
    EXPECT_EQ(ABinderHost_disconnectOwner(local.rawHandle()), STATUS_INVALID_OPERATION);
    EXPECT_EQ(ABinderHost_disconnectOwner(view.rawHandle()), STATUS_INVALID_OPERATION);
    EXPECT_TRUE(AIBinder_isAlive(view.rawHandle()));
}

TEST_F(TransportTest, AClientKilledWhileRegisteredDiesForTheServiceWhichServesOthers) {
    // This process is the service; the peers are its clients.
    const std::string name = uniqueName("service");
    ndk::SpAIBinder service(newObject());
    ASSERT_EQ(AServiceManager_addService(service.rawHandle(), name.c_str()), EX_NONE);
    // The published name holds the object beyond the end of this test, so TearDown has to expect
    // one more.
    keepObject();
    Peer first;
    ASSERT_NO_FATAL_FAILURE(startPeer("first", &first));
    int32_t held = -1;
    // The first peer looks up our service by name and calls kHold on it with its own singleton.
    // Our slot then holds a binder of that peer, linked to death.
    ASSERT_EQ(callWithString(first.service.rawHandle(), kHoldAt, name, &held), STATUS_OK);
    // The assertion above covers our call to the peer. `held` carries the status of the peer's own
    // call to our service.
    ASSERT_EQ(held, STATUS_OK);
    int deathsBefore;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        deathsBefore = state().deaths;
        ASSERT_NE(state().held, nullptr);
        EXPECT_TRUE(AIBinder_isRemote(state().held));
    }
    first.process->kill();
    EXPECT_TRUE(waitFor([&](ProcessState& s) { return s.deaths == deathsBefore + 1; }))
            << "the service's death recipient never fired for its killed client";
    // The service is local here, so this call runs in our own process. It succeeds itself, while
    // the dead client shows in call.status.
    HeldCall call;
    ASSERT_EQ(callHeld(service.rawHandle(), 3, &call), STATUS_OK);
    EXPECT_EQ(call.status, STATUS_DEAD_OBJECT);

    Peer second;
    ASSERT_NO_FATAL_FAILURE(startPeer("second", &second));
    ASSERT_EQ(callWithString(second.service.rawHandle(), kHoldAt, name, &held), STATUS_OK);
    EXPECT_EQ(held, STATUS_OK);
    ASSERT_EQ(callHeld(service.rawHandle(), 4, &call), STATUS_OK);
    EXPECT_EQ(call.status, STATUS_OK);
    EXPECT_EQ(call.result, 1004);
    // The slot belongs to the process and not to the test, so the second peer's binder would stay
    // in it and upset the live counts.
    ASSERT_EQ(callInt(service.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
}

TEST_F(TransportTest, ManyThreadsCallOneRemoteObjectAndEveryReplyIsTheirs) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    constexpr int kThreads = 8;
    constexpr int kCalls = 400;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Calls stay below 400, so the threads' ranges do not overlap: thread 3, call 7
                // sends 300007. A reply delivered to the wrong thread would differ in both the
                // value and the text.
                const int32_t value = t * 100000 + i;
                const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
                int32_t valueOut = -1;
                std::string textOut;
                // Failures are counted and checked after the join, because a fatal assertion
                // inside the lambda would end just that one thread.
                if (echo(peer.service.rawHandle(), value, text, &valueOut, &textOut) != STATUS_OK) {
                    ++failed;
                } else if (valueOut != value || textOut != text) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    int32_t served = 0;
    ASSERT_EQ(callInt(peer.service.rawHandle(), kCallCount, 0, &served), STATUS_OK);
    // The peer is new, so the total must be exactly 8 * 400 = 3200. A request that was lost or
    // sent twice would show here even if the replies looked right.
    EXPECT_EQ(served, kThreads * kCalls);
}

TEST_F(TransportTest, DumpWritesIntoTheCallersDescriptor) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const char* args[] = {"a", "bc"};
    // The pipe is read only after this returns, which works because the nine bytes expected fit
    // easily into a pipe's buffer.
    ASSERT_EQ(AIBinder_dump(peer.service.rawHandle(), fds[1], args, 2), STATUS_OK);
    ::close(fds[1]);
    std::string text;
    char buffer[64];
    ssize_t n;
    // The loop ends when no process has the write end open any more. Ours was closed above, and
    // the peer must have closed its copy too, or read would block.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(text, "dump:a,bc");
}

TEST_F(TransportTest, AnOversizedRequestFailsBeforeItIsSent) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    int32_t servedBefore = 0;
    ASSERT_EQ(callInt(peer.service.rawHandle(), kCallCount, 0, &servedBefore), STATUS_OK);
    // The first round lands exactly on the bound. The second is 4 bytes over, the smallest step a
    // parcel can grow by, as its data is padded to 4 bytes.
    for (const size_t extra : {size_t{0}, size_t{4}}) {
        SCOPED_TRACE(extra);
        ndk::OwnedAParcel in;
        ASSERT_EQ(AIBinder_prepareTransaction(peer.service.rawHandle(), in.outParam()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(in.rawHandle(), 9), STATUS_OK);
        // + the length
        const size_t used = static_cast<size_t>(AParcel_getDataSize(in.rawHandle())) + 4;
        // The array fills what the data written so far and its own length field leave free. If
        // `used` were 100, it would have the maximum less 100 bytes, plus `extra`.
        const std::vector<int8_t> bytes(binder_host::ipc::kMaxTransactionData - used + extra, 1);
        ASSERT_EQ(AParcel_writeByteArray(in.rawHandle(), bytes.data(),
                                         static_cast<int32_t>(bytes.size())),
                  STATUS_OK);
        // Confirms that the parcel really has the intended size, since a change in the header or
        // in padding would otherwise move the test off the bound without notice.
        ASSERT_EQ(static_cast<size_t>(AParcel_getDataSize(in.rawHandle())),
                  binder_host::ipc::kMaxTransactionData + extra);
        AParcel* request = in.detach();
        ndk::OwnedAParcel out;
        // kEcho reads an int32 and a string: the byte array reads as a string of 1s.
        const binder_status_t status =
                AIBinder_transact(peer.service.rawHandle(), kEcho, &request, out.outParam(), 0);
        if (extra == 0) {
            // The peer may still reject the contents, which are not a proper string. So the check
            // is merely that the status is not the one that stands for a request over the size
            // limit.
            EXPECT_NE(status, STATUS_FAILED_TRANSACTION) << "exactly the bound is allowed";
        } else {
            EXPECT_EQ(status, STATUS_FAILED_TRANSACTION);
        }
    }
    int32_t servedAfter = 0;
    ASSERT_EQ(callInt(peer.service.rawHandle(), kCallCount, 0, &servedAfter), STATUS_OK);
    // Two requests were made and one is counted, so the larger one was stopped on this side.
    EXPECT_EQ(servedAfter, servedBefore + 1) << "only the request within the bound arrived";
}

TEST_F(TransportTest, AMalformedFrameClosesThatConnectionOnly) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    struct Row {
        const char* what;
        // True when the bad frame follows a proper hello on a lifeline, false when it is the first
        // thing the peer reads.
        bool helloFirst;
        FrameHeader header;
    };
    FrameHeader garbage;
    garbage.magic = 0xdeadbeef;
    FrameHeader oversized;
    oversized.type = static_cast<uint16_t>(FrameType::kRelease);
    // One byte over the limit. The payload itself is not sent, so the peer has to refuse on the
    // header alone and must not wait for the rest.
    oversized.length = binder_host::ipc::kMaxFramePayload + 1;
    FrameHeader unknownRelease;
    unknownRelease.type = static_cast<uint16_t>(FrameType::kRelease);
    // The frame is well formed, but it names an object that was not sent on this connection, so
    // there is nothing to release.
    unknownRelease.target = 12345;
    unknownRelease.code = 1;
    FrameHeader notAHello;
    notAHello.type = static_cast<uint16_t>(FrameType::kTransaction);
    const Row kRows[] = {
            {"garbage instead of a hello", false, garbage},
            {"a transaction instead of a hello", false, notAHello},
            {"garbage on a lifeline", true, garbage},
            {"an oversized frame on a lifeline", true, oversized},
            {"a release of an object never sent", true, unknownRelease},
    };
    uint64_t token = 0x5eed000000000000ull;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // Each row gets a connection of its own, since the peer is expected to close it.
        RawConnection raw(listingPath(peer.process->serviceName()));
        ASSERT_TRUE(raw.connected());
        if (row.helloFirst) {
            // The increment gives each lifeline its own token, so a row does not look like the
            // return of an earlier one.
            ASSERT_TRUE(raw.hello(binder_host::ipc::ConnectionKind::kLifeline, ++token));
        }
        ASSERT_TRUE(raw.sendBytes(&row.header, sizeof row.header));
        EXPECT_TRUE(raw.closedByPeer()) << "the peer kept a connection that broke the protocol";
        // Everybody else is still served.
        int32_t value = 0;
        std::string text;
        // Goes over the test's normal connection, which must survive the closing of the raw one.
        EXPECT_EQ(echo(peer.service.rawHandle(), 11, "still", &value, &text), STATUS_OK);
        EXPECT_EQ(value, 11);
    }
}

TEST_F(TransportTest, RefusedInstanceNamesAreNeverUsedAsPaths) {
    // One character more than the 96 that another test publishes successfully.
    const std::string tooLong(97, 'n');
    const char* kNames[] = {"",          "/abs",  "trailing/",    "a//b",       "..",
                            "a/../b",    "./a",   "sp ace",       "semi;colon", "tab\t",
                            "new\nline", "star*", tooLong.c_str()};
    ndk::SpAIBinder object(newObject());
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_NE(ABinderHost_instanceNameProblem(name), nullptr);
        EXPECT_EQ(AServiceManager_addService(object.rawHandle(), name), EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(AServiceManager_checkService(name), nullptr);
        // A refused name must return null at once. Waiting for it would hang the test, because no
        // service can appear under such a name.
        EXPECT_EQ(AServiceManager_waitForService(name), nullptr);
        EXPECT_EQ(AServiceManager_getService(name), nullptr);
    }
    EXPECT_EQ(AServiceManager_addService(object.rawHandle(), nullptr), EX_ILLEGAL_ARGUMENT);
    // The name is acceptable here, so the refusal is due to the null binder.
    EXPECT_EQ(AServiceManager_addService(nullptr, "fine.name"), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(ABinderHost_instanceNameProblem("vendor.orvek.hardware.nfc.IOvNfc/default"), nullptr);
    char name[128];
    // Turns a socket's file name back into an instance name: "svc." is dropped and '@' becomes
    // '/'. That lets a name with slashes be one file in a flat directory.
    EXPECT_TRUE(ABinderHost_instanceFromSocketName("svc.a@b", name, sizeof name));
    EXPECT_STREQ(name, "a/b");
    // A name without the "svc." prefix is not a published service, so it yields no instance.
    EXPECT_FALSE(ABinderHost_instanceFromSocketName("proc.1.2", name, sizeof name));
}

TEST_F(TransportTest, LookingUpFindsOnlyWhatIsPublished) {
    EXPECT_EQ(AServiceManager_checkService(uniqueName("absent").c_str()), nullptr);

    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    ndk::SpAIBinder object(newObject());
    EXPECT_EQ(AServiceManager_addService(object.rawHandle(), peer.process->serviceName().c_str()),
              EX_ILLEGAL_STATE)
            << "a name held by a live service";
    // Read directly after the refusal it explains, before another addService call.
    EXPECT_STREQ(ABinderHost_addServiceProblem(), "another live process publishes this name");
    EXPECT_EQ(AServiceManager_addService(peer.service.rawHandle(), uniqueName("remote").c_str()),
              EX_ILLEGAL_ARGUMENT)
            << "only a local binder can be published";

    // A name left behind by a process that was killed (its files stay) is free again.
    const std::string name = peer.process->serviceName();
    peer.service.replace();
    peer.process->kill();
    // The killed peer's files are still there, so a lookup must find that no process answers and
    // not merely that a file exists.
    EXPECT_EQ(AServiceManager_checkService(name.c_str()), nullptr);
    // Publishing under the same name has to take the place of the files left behind.
    ASSERT_EQ(AServiceManager_addService(object.rawHandle(), name.c_str()), EX_NONE);
    keepObject();
    ndk::SpAIBinder own(AServiceManager_checkService(name.c_str()));
    EXPECT_EQ(own.rawHandle(), object.rawHandle())
            << "this process's own service is its local binder";
    char listed[128];
    // Checks both directions of the mapping: listingOf gives the file name for the instance, and
    // this call must turn it back into the same instance.
    EXPECT_TRUE(ABinderHost_instanceFromSocketName(listingOf(name).c_str(), listed, sizeof listed));
    EXPECT_EQ(listed, name);

    // The longest name fits, whatever the directory's length.
    const std::string longest = std::string(96 - name.size() - 1, 'l') + "/" + name;
    ASSERT_EQ(longest.size(), 96u);
    // The same object under a second name, so the single keepObject() call above still covers it.
    EXPECT_EQ(AServiceManager_addService(object.rawHandle(), longest.c_str()), EX_NONE);
    ndk::SpAIBinder found(AServiceManager_checkService(longest.c_str()));
    EXPECT_EQ(found.rawHandle(), object.rawHandle());
}

TEST_F(TransportTest, WaitForServiceReturnsWhenTheServiceAppearsLater) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    const std::string later = uniqueName("later");
    // Signals that the thread is running, not that it is already waiting inside waitForService.
    // Both orders are fine: a service published first is simply found at once.
    std::promise<void> waiting;
    auto found = std::async(std::launch::async, [&] {
        waiting.set_value();
        return AServiceManager_waitForService(later.c_str());
    });
    waiting.get_future().wait();
    int32_t published = -1;
    ASSERT_EQ(callWithString(peer.service.rawHandle(), kPublish, later, &published), STATUS_OK);
    ASSERT_EQ(published, EX_NONE);
    ASSERT_EQ(found.wait_for(kPatience), std::future_status::ready)
            << "waitForService did not notice the new socket (look at the directory watch)";
    ndk::SpAIBinder binder(found.get());
    // peer.service is still held here, so finding the same object under another name must give the
    // very same binder.
    EXPECT_EQ(binder.rawHandle(), peer.service.rawHandle())
            << "both names publish the peer's singleton";
}

TEST_F(TransportTest, APeerLeavesNothingAliveBehind) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startPeer("peer", &peer));
    ndk::SpAIBinder mine(newObject());
    int32_t result = 0;
    // Makes the peer handle a binder of ours and call it, so that anything it failed to let go
    // would show in its counts below.
    ASSERT_EQ(callWithBinder(peer.service.rawHandle(), kCallBack, mine.rawHandle(), 1, &result),
              STATUS_OK);
    AIBinder* object = nullptr;
    ASSERT_EQ(callForBinder(peer.service.rawHandle(), kNewObject, &object), STATUS_OK);
    AIBinder_decStrong(object);
    int32_t stats[5] = {};
    bool settled = false;
    // Our release and the peer's clean-up arrive on their own schedule, so the counts are asked
    // for repeatedly. The bound turns a real leak into a failure and not an endless loop.
    for (int attempt = 0; attempt < 1000 && !settled; ++attempt) {
        ASSERT_EQ(callForInts(peer.service.rawHandle(), kStats, stats, 5), STATUS_OK);
        // The singleton, and the request and reply parcels of this very call.
        settled = stats[0] == 1 && stats[1] == 2 && stats[2] == 0;
        if (!settled) std::this_thread::yield();
    }
    // The message prints the last sample taken, which shows which kind of object stayed behind.
    EXPECT_TRUE(settled) << "the peer still holds binders " << stats[0] << ", parcels " << stats[1]
                         << ", statuses " << stats[2];
}

}  // namespace
}  // namespace transport_test
