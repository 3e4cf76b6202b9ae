// Remote views: a binder of this process seen as if from another one. Transactions cross
// as bytes, binders in parcels turn into views and back, and a killed view is dead.
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform_test {
namespace {

using RemoteViewTest = PlatformTest;

// The codes run consecutively and kWho is the last one the handler knows, so the tests use kWho +
// 1 as a code nobody serves. A new code added after kWho would need those calls moved past it.
constexpr transaction_code_t kEcho = FIRST_CALL_TRANSACTION;      // binder in, same binder out
constexpr transaction_code_t kSelf = FIRST_CALL_TRANSACTION + 1;  // the service's own binder out
constexpr transaction_code_t kKeep = FIRST_CALL_TRANSACTION + 2;  // binder in, kept
constexpr transaction_code_t kWho = FIRST_CALL_TRANSACTION + 3;   // calling uid and pid out

// A service behind a view, with the client's view of it.
struct Service {
    // Declared first so that it is destroyed last. The binder made in the constructor carries a
    // pointer to this probe as its user data, and the three references below are released before
    // the probe goes.
    Probe probe;
    ndk::SpAIBinder local;
    ndk::SpAIBinder remote;
    ndk::SpAIBinder kept;  // what kKeep received: the service side's reference

    Service() {
        // The handler captures this, so a Service must stay at the address where it was built. The
        // tests keep it as a local variable and never copy or move it.
        probe.handler = [this](AIBinder* self, transaction_code_t code, const AParcel* in,
                               AParcel* out) -> binder_status_t {
            AIBinder* binder = nullptr;
            binder_status_t status = STATUS_OK;
            switch (code) {
                case kEcho:
                    // A successful read hands over a strong reference that this case owns. Writing
                    // the binder to the reply does not use that reference up, so it is released
                    // below whether or not the write succeeded.
                    status = AParcel_readStrongBinder(in, &binder);
                    if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, binder);
                    AIBinder_decStrong(binder);
                    return status;
                case kSelf:
                    // What is written is the local binder being called. It turns into a view only
                    // when the reply reaches the client.
                    return AParcel_writeStrongBinder(out, self);
                case kKeep:
                    status = AParcel_readStrongBinder(in, &binder);
                    // kept takes over the reference gained by the read, so there is no release
                    // here as there is in kEcho. Whatever an earlier kKeep left behind is dropped
                    // at the same time.
                    if (status == STATUS_OK) kept.replace(binder);
                    return status;
                case kWho:
                    // The uid goes first and the pid second, and the client must read them back in
                    // that order.
                    AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
                    return AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingPid()));
                default:
                    return STATUS_UNKNOWN_TRANSACTION;
            }
        };
        // The local binder has to exist before a view of it can be made. Both calls return a
        // reference that the smart pointer adopts. The view starts without a class, so a test that
        // wants to use call() must associate one first.
        local.replace(AIBinder_new(probeClass(), &probe));
        remote.replace(ABinderHost_makeRemote(local.rawHandle()));
    }
};

// Sends code with one binder argument (null: none) over the view, returns the reply.
binder_status_t call(AIBinder* remote, transaction_code_t code, AIBinder* argument,
                     ndk::OwnedAParcel* reply, binder_flags_t flags = FLAG_PRIVATE_VENDOR) {
    AParcel* request = nullptr;
    // This fails for a view with no class. The early return then leaves the reply parcel as the
    // caller passed it.
    binder_status_t status = AIBinder_prepareTransaction(remote, &request);
    if (status != STATUS_OK) return status;
    if (argument != nullptr) AParcel_writeStrongBinder(request, argument);
    reply->replace();  // a reply held from an earlier call goes first
    // The transaction takes ownership of the request, on failure too, so nothing is left to free
    // here.
    return AIBinder_transact(remote, code, &request, reply->outParam(), flags);
}

TEST_F(RemoteViewTest, ViewIsRemoteWithoutUserDataAndTheSameWhileItLives) {
    Service service;
    ASSERT_NE(service.remote.rawHandle(), nullptr);
    EXPECT_NE(service.remote.rawHandle(), service.local.rawHandle());
    EXPECT_TRUE(AIBinder_isRemote(service.remote.rawHandle()));
    EXPECT_TRUE(AIBinder_isAlive(service.remote.rawHandle()));
    EXPECT_EQ(AIBinder_getUserData(service.remote.rawHandle()), nullptr);
    // The class of the local binder does not show through the view. The view has none until a
    // client associates one.
    EXPECT_EQ(AIBinder_getClass(service.remote.rawHandle()), nullptr);
    // The second request returns the view that service.remote still holds, with a reference of its
    // own for again to release.
    ndk::SpAIBinder again(ABinderHost_makeRemote(service.local.rawHandle()));
    EXPECT_EQ(again.rawHandle(), service.remote.rawHandle());
    EXPECT_EQ(ABinderHost_makeRemote(nullptr), nullptr);
    EXPECT_EQ(ABinderHost_makeRemote(service.remote.rawHandle()), nullptr)
            << "only local binders have views";
}

TEST_F(RemoteViewTest, UnassociatedViewCannotPrepareATransaction) {
    Service service;
    AParcel* request = nullptr;
    // The request starts with the interface token of the view's class, so without a class there is
    // nothing to write and no parcel is handed out.
    EXPECT_EQ(AIBinder_prepareTransaction(service.remote.rawHandle(), &request),
              STATUS_INVALID_OPERATION);
    EXPECT_EQ(request, nullptr);
}

TEST_F(RemoteViewTest, AssociateClassComparesTheOwnersDescriptor) {
    Service service;
    // A mismatch must leave the view without a class, otherwise the matching association further
    // down could not take hold.
    EXPECT_FALSE(AIBinder_associateClass(service.remote.rawHandle(), otherClass()));
    EXPECT_EQ(AIBinder_getClass(service.remote.rawHandle()), nullptr);
    EXPECT_FALSE(AIBinder_associateClass(service.remote.rawHandle(), nullptr));
    // A class with the owner's descriptor holds, whichever class object it is.
    EXPECT_TRUE(AIBinder_associateClass(service.remote.rawHandle(), probeTwinClass()));
    EXPECT_EQ(AIBinder_getClass(service.remote.rawHandle()), probeTwinClass());
    // Association succeeds because the descriptors are equal, but it does not replace the class
    // already set. A caller that needs the class object in force must ask for it rather than
    // assume its own.
    EXPECT_TRUE(AIBinder_associateClass(service.remote.rawHandle(), probeClass()));
    EXPECT_EQ(AIBinder_getClass(service.remote.rawHandle()), probeTwinClass())
            << "the first match stays";
    // Association has to ask the owner for its descriptor, and that exchange must not reach the
    // probe's handler or its counter.
    EXPECT_EQ(service.probe.transactions, 0) << "the descriptor query is the platform's";
}

TEST_F(RemoteViewTest, BinderCrossesAsAViewAndComesHomeAsItself) {
    Service service;
    ASSERT_TRUE(AIBinder_associateClass(service.remote.rawHandle(), probeClass()));
    Probe callbackProbe;
    // The callback has a class other than the service's. That does not matter here, because it is
    // only passed along and no one transacts on it.
    ndk::SpAIBinder callback = newProbe(callbackProbe, otherClass());

    // The service side sees a view of the callback.
    ndk::OwnedAParcel reply;
    // The call is synchronous, so kept is already filled in when it returns.
    ASSERT_EQ(call(service.remote.rawHandle(), kKeep, callback.rawHandle(), &reply), STATUS_OK);
    ASSERT_NE(service.kept.rawHandle(), nullptr);
    EXPECT_NE(service.kept.rawHandle(), callback.rawHandle());
    EXPECT_TRUE(AIBinder_isRemote(service.kept.rawHandle()));
    EXPECT_EQ(AIBinder_getUserData(service.kept.rawHandle()), nullptr);
    // The view created while the request crossed is still held by kept, so asking for one directly
    // must find that same object.
    ndk::SpAIBinder callbackView(ABinderHost_makeRemote(callback.rawHandle()));
    EXPECT_EQ(service.kept.rawHandle(), callbackView.rawHandle())
            << "one view per binder while it lives";

    // Echoed back, it is the client's own local binder again.
    ASSERT_EQ(call(service.remote.rawHandle(), kEcho, callback.rawHandle(), &reply), STATUS_OK);
    ndk::SpAIBinder echoed;
    ASSERT_EQ(AParcel_readStrongBinder(reply.rawHandle(), echoed.outParam()), STATUS_OK);
    // The callback changes twice on this trip: local to view in the request, then view back to
    // local in the reply. Equal handles and readable user data show that the client did not get a
    // view of its own object.
    EXPECT_EQ(echoed.rawHandle(), callback.rawHandle());
    EXPECT_EQ(AIBinder_getUserData(echoed.rawHandle()), &callbackProbe);

    // The service's own binder reaches the client as the client's view of it.
    ASSERT_EQ(call(service.remote.rawHandle(), kSelf, nullptr, &reply), STATUS_OK);
    ndk::SpAIBinder self;
    ASSERT_EQ(AParcel_readStrongBinder(reply.rawHandle(), self.outParam()), STATUS_OK);
    // service.remote is still alive, so the reply resolves to that existing view instead of a
    // second one.
    EXPECT_EQ(self.rawHandle(), service.remote.rawHandle());

    // A view sent to its owner's side arrives there as the local binder.
    ASSERT_EQ(call(service.remote.rawHandle(), kKeep, service.remote.rawHandle(), &reply),
              STATUS_OK);
    // Storing the local binder also pushes the callback's view out of kept.
    EXPECT_EQ(service.kept.rawHandle(), service.local.rawHandle());
    // The service would otherwise hold a strong reference to its own binder until the Service
    // object is destroyed.
    service.kept.replace();
    EXPECT_EQ(callbackProbe.transactions, 0);
}

TEST_F(RemoteViewTest, ReferencesHeldThroughAViewKeepTheOwnerAlive) {
    Service service;
    ASSERT_TRUE(AIBinder_associateClass(service.remote.rawHandle(), probeClass()));
    Probe callbackProbe;
    ndk::SpAIBinder callback = newProbe(callbackProbe, otherClass());
    ndk::OwnedAParcel reply;
    ASSERT_EQ(call(service.remote.rawHandle(), kKeep, callback.rawHandle(), &reply), STATUS_OK);
    // The client's reference is gone now. What keeps the callback alive is the chain from kept to
    // the view and from the view to its owner.
    callback.replace();
    EXPECT_EQ(callbackProbe.destroyed, 0) << "the service side still holds it";
    // Dropping the last reference to the view releases the owner at once, so the counter can be
    // checked without waiting.
    service.kept.replace();
    EXPECT_EQ(callbackProbe.destroyed, 1);

    // And the client's view of the service keeps the service's binder.
    Probe& probe = service.probe;
    service.local.replace();
    EXPECT_EQ(probe.destroyed, 0);
    EXPECT_EQ(AIBinder_ping(service.remote.rawHandle()), STATUS_OK);
    service.remote.replace();
    EXPECT_EQ(probe.destroyed, 1);
}

TEST_F(RemoteViewTest, TransactionsCrossWithTheirCodesAndTheCallersIdentity) {
    Service service;
    ASSERT_TRUE(AIBinder_associateClass(service.remote.rawHandle(), probeClass()));
    EXPECT_EQ(AIBinder_ping(service.remote.rawHandle()), STATUS_OK);
    ndk::OwnedAParcel reply;
    EXPECT_EQ(call(service.remote.rawHandle(), kWho + 1, nullptr, &reply),
              STATUS_UNKNOWN_TRANSACTION);
    // call() empties the reply before it transacts, so a failed call leaves null here and not the
    // parcel of some earlier call.
    EXPECT_EQ(reply.rawHandle(), nullptr);
    ASSERT_EQ(call(service.remote.rawHandle(), kWho, nullptr, &reply), STATUS_OK);
    int32_t uid = -1;
    int32_t pid = -1;
    ASSERT_EQ(AParcel_readInt32(reply.rawHandle(), &uid), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.rawHandle(), &pid), STATUS_OK);
    // Both sides live in this process, so the caller's identity seen by the owner is the test's
    // own.
    EXPECT_EQ(uid, static_cast<int32_t>(getuid()));
    EXPECT_EQ(pid, static_cast<int32_t>(getpid()));
    // A one-way call ends once delivered: the owner's answer does not come back.
    EXPECT_EQ(call(service.remote.rawHandle(), kWho + 1, nullptr, &reply, FLAG_ONEWAY), STATUS_OK);
    // Three calls reached the handler: the unknown code, kWho and the one-way call. The ping is
    // answered without it.
    EXPECT_EQ(service.probe.transactions, 3);
    // The owner checks the token of what crossed.
    AParcel* request = AParcel_create();
    AParcel* none = nullptr;
    EXPECT_EQ(AIBinder_transact(service.remote.rawHandle(), kWho, &request, &none, 0),
              STATUS_BAD_TYPE);
    EXPECT_EQ(service.probe.transactions, 3);
}

// What the dump hook saw. The hook is a plain function with no cookie, so its record has to be a
// global.
struct DumpRecord {
    int calls = 0;
    std::vector<std::string> args;
};
DumpRecord gDump;

binder_status_t recordDump(AIBinder*, int fd, const char** args, uint32_t numArgs) {
    gDump.calls++;
    // Each argument is copied into a string, so the record does not depend on the caller's array
    // after the call.
    gDump.args.assign(args, args + numArgs);
    // The array holds 7 bytes with its terminator, and sizeof text - 1 sends the 6 visible ones. A
    // short write counts as a failure.
    const char text[] = "dumped";
    return write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1)
                   ? STATUS_OK
                   : STATUS_UNKNOWN_ERROR;
}

TEST_F(RemoteViewTest, DumpReachesTheOwnersHookWithTheCallersDescriptor) {
    // Defined once per process. The hook is set inside the initializer, so no binder can be made
    // from the class before it is complete.
    static AIBinder_Class* dumpClass = [] {
        AIBinder_Class* clazz = AIBinder_Class_define("test.platform.IDumped", probeOnCreate,
                                                      probeOnDestroy, probeOnTransact);
        AIBinder_Class_setOnDump(clazz, recordDump);
        return clazz;
    }();
    Probe probe;
    ndk::SpAIBinder local = newProbe(probe, dumpClass);
    ndk::SpAIBinder remote(ABinderHost_makeRemote(local.rawHandle()));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char* args[] = {"--verbose", ""};
    // The global outlives a test run, so it is cleared before use to keep repeated runs
    // independent.
    gDump = DumpRecord{};
    // The view was never associated with a class, and dumping works without one.
    EXPECT_EQ(AIBinder_dump(remote.rawHandle(), fds[1], args, 2), STATUS_OK);
    // The write end must be closed before reading. Had the hook written nothing, read would then
    // return 0 instead of blocking forever.
    close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    // A failed read gives -1, which must not be turned into a huge length. It becomes an empty
    // string and fails the comparison.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "dumped");
    EXPECT_EQ(gDump.calls, 1);
    EXPECT_EQ(gDump.args, (std::vector<std::string>{"--verbose", ""}));
    EXPECT_EQ(probe.transactions, 0);
}

struct DeathCount {
    std::atomic<int> fired{0};
};

// The cookie tells links apart: one recipient can be linked several times, each time with its own
// counter.
void countDeath(void* cookie) { static_cast<DeathCount*>(cookie)->fired++; }

TEST_F(RemoteViewTest, KilledViewIsDeadAndFiresEachLinkedRecipientOnce) {
    Service service;
    ASSERT_TRUE(AIBinder_associateClass(service.remote.rawHandle(), probeClass()));
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(countDeath);
    AIBinder_DeathRecipient* deleted = AIBinder_DeathRecipient_new(countDeath);
    DeathCount first, second, unlinked, ofDeleted;
    AIBinder* remote = service.remote.rawHandle();
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, &first), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, &second), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, &unlinked), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote, deleted, &ofDeleted), STATUS_OK);
    // A link is identified by recipient and cookie together, so this removes the third link and
    // leaves first and second in place. Unlinking the same pair again finds nothing.
    EXPECT_EQ(AIBinder_unlinkToDeath(remote, recipient, &unlinked), STATUS_OK);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote, recipient, &unlinked), STATUS_NAME_NOT_FOUND);
    // Deleting a recipient that is still linked takes its link along, which is why ofDeleted must
    // stay at 0 after the kill.
    AIBinder_DeathRecipient_delete(deleted);

    ABinderHost_killRemote(remote);
    // The second kill must change nothing: the counters below still expect one firing per link.
    ABinderHost_killRemote(remote);
    // The counters are read without any waiting, which relies on the recipients having run by the
    // time the kill returns.
    EXPECT_EQ(first.fired, 1);
    EXPECT_EQ(second.fired, 1);
    EXPECT_EQ(unlinked.fired, 0);
    EXPECT_EQ(ofDeleted.fired, 0);

    EXPECT_FALSE(AIBinder_isAlive(remote));
    EXPECT_EQ(AIBinder_ping(remote), STATUS_DEAD_OBJECT);
    ndk::OwnedAParcel reply;
    EXPECT_EQ(call(remote, kWho, nullptr, &reply), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_dump(remote, -1, nullptr, 0), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_linkToDeath(remote, recipient, &first), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote, recipient, &first), STATUS_DEAD_OBJECT);
    EXPECT_EQ(service.probe.transactions, 0);

    // The owner lives on; a new view of it is a fresh, live one.
    ndk::SpAIBinder fresh(ABinderHost_makeRemote(service.local.rawHandle()));
    // The dead view is still held by service.remote, so its address cannot have been reused and
    // the comparison is meaningful.
    EXPECT_NE(fresh.rawHandle(), remote);
    EXPECT_EQ(AIBinder_ping(fresh.rawHandle()), STATUS_OK);
    // Deleted only now, because the link and unlink attempts on the dead view still needed it.
    AIBinder_DeathRecipient_delete(recipient);
}

TEST_F(RemoteViewTest, DeadViewFailsAssociation) {
    Service service;
    ABinderHost_killRemote(service.remote.rawHandle());
    // The class matches the owner's, so it is the view's death alone that makes this fail.
    EXPECT_FALSE(AIBinder_associateClass(service.remote.rawHandle(), probeClass()));
    ABinderHost_killRemote(service.local.rawHandle());  // not a remote binder: nothing happens
    EXPECT_TRUE(AIBinder_isAlive(service.local.rawHandle()));
}

// Calls on one view from many threads while it is killed: each call either completes or
// sees a dead object, and the recipient fires exactly once.
TEST_F(RemoteViewTest, ConcurrentCallsAndKill) {
    constexpr int kThreads = 6;
    // With 6 threads this gives 1800 calls in total, enough for many to remain when the kill
    // comes.
    constexpr int kCalls = 300;
    Service service;
    ASSERT_TRUE(AIBinder_associateClass(service.remote.rawHandle(), probeClass()));
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(countDeath);
    DeathCount deaths;
    ASSERT_EQ(AIBinder_linkToDeath(service.remote.rawHandle(), recipient, &deaths), STATUS_OK);
    Probe callbackProbe;
    ndk::SpAIBinder callback = newProbe(callbackProbe, otherClass());
    // Holds the threads back until all have been created, so their calls overlap.
    StartGate gate;
    std::atomic<int> unexpected{0};
    std::atomic<int> completed{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            gate.wait();
            for (int i = 0; i < kCalls; ++i) {
                // Each iteration has its own reply parcel. The view and the callback are shared by
                // the threads, which capture them by reference and must be joined before those
                // objects go away.
                ndk::OwnedAParcel reply;
                const binder_status_t status =
                        call(service.remote.rawHandle(), kEcho, callback.rawHandle(), &reply);
                if (status == STATUS_OK) {
                    completed++;
                } else if (status != STATUS_DEAD_OBJECT) {
                    unexpected++;
                }
            }
            finished++;
        });
    }
    gate.open();
    // Kill once calls are flowing (or every thread is done, should none complete).
    while (completed.load() < kCalls && finished.load() < kThreads) std::this_thread::yield();
    ABinderHost_killRemote(service.remote.rawHandle());
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(deaths.fired, 1);
    // Every echo takes and releases references to the callback. One release too many, for instance
    // on a call cut short by the kill, could have destroyed it while the test still held it.
    EXPECT_EQ(callbackProbe.destroyed, 0);
    AIBinder_DeathRecipient_delete(recipient);
}

TEST_F(RemoteViewTest, ConcurrentViewsOfOneBinderAreOneView) {
    constexpr int kThreads = 8;
    Probe probe;
    ndk::SpAIBinder local = newProbe(probe);
    StartGate gate;
    // Sized in advance so that each thread writes only its own slot and needs no lock.
    std::vector<AIBinder*> views(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            gate.wait();
            // Views are made and released in quick succession, so one thread's last release can
            // meet another thread's request for the same view.
            for (int i = 0; i < 100; ++i)
                AIBinder_decStrong(ABinderHost_makeRemote(local.rawHandle()));
            views[t] = ABinderHost_makeRemote(local.rawHandle());
        });
    }
    gate.open();
    for (std::thread& thread : threads) thread.join();
    for (AIBinder* view : views) EXPECT_EQ(view, views[0]);
    // Every thread kept exactly one reference, the one stored in its slot, so 8 threads give a
    // count of 8. A higher number would mean a leak in the loop above.
    EXPECT_EQ(AIBinder_debugGetRefCount(views[0]), kThreads);
    for (AIBinder* view : views) AIBinder_decStrong(view);
    // The view is gone after the last release, and with it the reference it held on its owner. The
    // one that remains belongs to local.
    EXPECT_EQ(AIBinder_debugGetRefCount(local.rawHandle()), 1)
            << "the released view let go of its owner";
}

}  // namespace
}  // namespace platform_test
