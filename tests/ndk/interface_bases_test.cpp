// Interface bases and the binder class glue: local objects and their binders, the class
// callbacks, and proxies over a binder.
#include <ndk/binder_interface_utils.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <binder_host/testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform_fixture.h"

namespace {

using ::ndk::ICInterface;
using ::ndk_test::Call;
using ::ndk_test::CallLog;
using ::ndk_test::newPlainBinder;
using ::ndk_test::PlatformTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Record = ::ndk::ICInterface::ICInterfaceData;

// What the objects answer, distinct from STATUS_OK and from STATUS_DEAD_OBJECT.
constexpr binder_status_t kDumpStatus = STATUS_BAD_VALUE;
constexpr binder_status_t kShellStatus = STATUS_PERMISSION_DENIED;

class ITestObject : public ICInterface {
public:
    virtual int32_t answer() = 0;
};

// Transaction callback for the classes this file defines. The tests work through dump, shell and
// lifetime paths, so no transaction needs a real answer.
binder_status_t refuseEveryTransaction(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// The local static defines the class on the first call and gives the same pointer afterwards,
// which lets call logs compare it by address. The definition itself makes counted platform calls,
// so it has to happen before a test starts counting.
AIBinder_Class* testClass() {
    static AIBinder_Class* const clazz =
            ICInterface::defineBinderClass("orvek.test.ITestObject", refuseEveryTransaction);
    return clazz;
}

// Binders whose record holds no object.
AIBinder_Class* emptyRecordClass() {
    // The create callback ignores its argument and returns a record whose object is empty. The
    // record is made with new because Record::onDestroy gets it back when the binder dies.
    static AIBinder_Class* const clazz = AIBinder_Class_define(
            "orvek.test.EmptyRecord", [](void*) -> void* { return new Record{}; },
            Record::onDestroy, refuseEveryTransaction);
    return clazz;
}

// What a test object was asked and how it ended.
struct ObjectLog {
    // The two counters are atomic because binders can be made and objects destroyed on other
    // threads. The remaining fields are plain: a test may read them only after the writing call
    // has returned or its thread has been joined.
    std::atomic<int> createBinderCalls{0};
    std::atomic<int> destroyed{0};
    std::thread::id destroyedOn;
    int dumpCalls = 0;
    int dumpFd = -1;
    std::vector<std::string> dumpArgs;
    int shellCalls = 0;
    std::vector<int> shellFds;
    std::vector<std::string> shellArgs;
};

// Copies the arguments into owned strings, so the log does not depend on the caller's array after
// the hook returns. A count of 0 gives an empty vector.
std::vector<std::string> strings(const char** values, uint32_t count) {
    return std::vector<std::string>(values, values + count);
}

// A local object whose binders are of testClass(), or empty when asked to.
class TestObject : public ndk::BnCInterface<ITestObject> {
public:
    // The log is borrowed and written to by the destructor, so it must outlive the object and any
    // binder holding the object. The tests get this by declaring the log first, as locals are
    // destroyed in reverse order.
    explicit TestObject(ObjectLog* log, bool makeEmptyBinders = false)
        : log(log), makeEmptyBinders(makeEmptyBinders) {}
    // The thread id is stored before the atomic count goes up, so a thread that sees the new count
    // also sees the id.
    ~TestObject() override {
        log->destroyedOn = std::this_thread::get_id();
        ++log->destroyed;
    }

    int32_t answer() override { return 42; }
    // Records what arrived and answers a status that differs from the one handleShellCommand
    // gives, so a test can tell which hook replied.
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        ++log->dumpCalls;
        log->dumpFd = fd;
        log->dumpArgs = strings(args, numArgs);
        return kDumpStatus;
    }
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override {
        ++log->shellCalls;
        log->shellFds = {in, out, err};
        log->shellArgs = strings(argv, argc);
        return kShellStatus;
    }

protected:
    // Called by asBinder() when it has no living binder to return. The count taken here is how the
    // tests tell a new binder from a reused one.
    ndk::SpAIBinder createBinder() override {
        ++log->createBinderCalls;
        if (makeEmptyBinders) return ndk::SpAIBinder();
        // The class's create callback receives a bare void pointer and treats it as an
        // ICInterface. The cast makes sure that exact base pointer is passed; a derived pointer
        // turned into void* would get no adjustment. SpAIBinder takes over the one reference that
        // AIBinder_new returns.
        return ndk::SpAIBinder(AIBinder_new(testClass(), static_cast<ICInterface*>(this)));
    }

private:
    ObjectLog* const log;
    const bool makeEmptyBinders;
};

// Keeps every default of ICInterface.
class DefaultObject : public ndk::BnCInterface<ITestObject> {
public:
    int32_t answer() override { return 0; }

protected:
    ndk::SpAIBinder createBinder() override {
        return ndk::SpAIBinder(AIBinder_new(testClass(), static_cast<ICInterface*>(this)));
    }
};

class TestProxy : public ndk::BpCInterface<ITestObject> {
public:
    using BpCInterface::BpCInterface;
    int32_t answer() override { return -1; }
};

class BinderObjectTest : public PlatformTest {
protected:
    void SetUp() override {
        // Defined before the base zeroes the counts.
        testClass();
        emptyRecordClass();
        PlatformTest::SetUp();
    }
};

using BnCInterfaceTest = BinderObjectTest;

TEST_F(BnCInterfaceTest, FirstAsBinderMakesOneBinderWhoseRecordHoldsTheObject) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    ASSERT_EQ(object.use_count(), 1);
    // Started after the object exists, so the log holds just the calls made by asBinder().
    CallLog calls;
    ndk::SpAIBinder binder = object->asBinder();
    ASSERT_NE(binder.rawHandle(), nullptr);
    // The temporary from createBinder is copied and released before the weak reference
    // is made, and the old (empty) weak reference goes last.
    EXPECT_THAT(calls.calls(), ElementsAre(Call{"AIBinder_new", testClass()},
                                           Call{"AIBinder_incStrong", binder.rawHandle()},
                                           Call{"AIBinder_decStrong", binder.rawHandle()},
                                           Call{"AIBinder_Weak_new", binder.rawHandle()},
                                           Call{"AIBinder_Weak_delete", nullptr}));
    EXPECT_EQ(log.createBinderCalls, 1);
    // One reference is the local variable and the other sits in the binder's record: 1 + 1 = 2.
    EXPECT_EQ(object.use_count(), 2);
    EXPECT_EQ(ICInterface::localInterface(binder.rawHandle()), object);
    EXPECT_FALSE(object->isRemote());
}

TEST_F(BnCInterfaceTest, SecondAsBinderWhileTheBinderLivesReturnsIt) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    ndk::SpAIBinder first = object->asBinder();
    CallLog calls;
    ndk::SpAIBinder second = object->asBinder();
    EXPECT_EQ(second.rawHandle(), first.rawHandle());
    // Promotion already yields a strong reference, which passes to the caller, so no
    // AIBinder_incStrong follows.
    EXPECT_THAT(calls.functions(), ElementsAre("AIBinder_Weak_promote"));
    EXPECT_EQ(log.createBinderCalls, 1);
    EXPECT_EQ(object.use_count(), 2);
    // The strong references are `first` and `second`. The object's own reference to its binder is
    // weak and does not count, otherwise binder and object would keep each other alive.
    EXPECT_EQ(AIBinder_debugGetRefCount(first.rawHandle()), 2);
}

TEST_F(BnCInterfaceTest, AsBinderAfterTheBinderDiedMakesANewBinderAndRecord) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    // The discarded result is the sole strong reference, so the binder dies at the end of this
    // statement and its record lets go of the object. The object is left with a weak reference to
    // a dead binder.
    object->asBinder();
    ASSERT_EQ(object.use_count(), 1) << "the binder's death should have dropped its record";

    CallLog calls;
    ndk::SpAIBinder binder = object->asBinder();
    const std::vector<Call> made = calls.calls();
    ASSERT_NE(binder.rawHandle(), nullptr);
    EXPECT_EQ(log.createBinderCalls, 2);
    EXPECT_EQ(object.use_count(), 2);
    EXPECT_EQ(ICInterface::localInterface(binder.rawHandle()), object);

    // The failed promotion comes first, followed by the same five calls as for a first binder:
    // new, incStrong, decStrong, Weak_new and Weak_delete. The size is asserted because the checks
    // below index up to 5.
    ASSERT_EQ(made.size(), 6u);
    EXPECT_EQ(made[0].function, "AIBinder_Weak_promote");
    EXPECT_EQ(made[1], (Call{"AIBinder_new", testClass()}));
    EXPECT_EQ(made[4], (Call{"AIBinder_Weak_new", binder.rawHandle()}));
    // The weak reference to the dead binder goes only after its successor exists.
    EXPECT_EQ(made[5], (Call{"AIBinder_Weak_delete", made[0].firstArgument}));
    // Shows that a real weak reference was tried and then deleted, not the empty one an object
    // starts with.
    EXPECT_NE(made[0].firstArgument, nullptr);
}

TEST_F(BnCInterfaceTest, EmptyBinderFromCreateBinderStillReplacesTheWeakReference) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log, /*makeEmptyBinders=*/true);
    CallLog calls;
    ndk::SpAIBinder binder = object->asBinder();
    EXPECT_EQ(binder.rawHandle(), nullptr);
    EXPECT_EQ(log.createBinderCalls, 1);
    // Copying an empty SpAIBinder still calls AIBinder_incStrong with null, while dropping one
    // makes no call. That leaves three calls instead of the five of a successful first request.
    EXPECT_THAT(calls.calls(),
                ElementsAre(Call{"AIBinder_incStrong", nullptr}, Call{"AIBinder_Weak_new", nullptr},
                            Call{"AIBinder_Weak_delete", nullptr}));
}

TEST_F(BnCInterfaceTest, TheBinderKeepsTheObjectAliveUntilItDies) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    ndk::SpAIBinder binder = object->asBinder();
    // Drops the test's own reference, leaving the one in the binder's record as the last.
    object.reset();
    EXPECT_EQ(log.destroyed, 0);

    // Replacing the last strong reference ends the binder, which destroys the record and with it
    // the object, all within this call. The destructor therefore runs on the releasing thread.
    std::thread releaser([&binder] { binder.replace(nullptr); });
    // Read before join(), because a joined std::thread no longer reports the id of the thread it
    // ran.
    const std::thread::id releaserId = releaser.get_id();
    releaser.join();
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(log.destroyedOn, releaserId) << "the last binder reference should end the object";
}

TEST_F(BnCInterfaceTest, DestructionReleasesTheWeakReferenceEvenWhenEmpty) {
    struct Row {
        const char* name;
        bool hadBinder;
    };
    for (const Row& row : {Row{"never asked for a binder", false}, Row{"binder died", true}}) {
        SCOPED_TRACE(row.name);
        ObjectLog log;
        auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
        // The binder dies at once, but the object keeps its non-null weak reference to it.
        if (row.hadBinder) object->asBinder();
        // Clears the calls made by asBinder(), so the counts below belong to the destructor alone.
        ABinderHost_resetCallCounts();
        object.reset();
        ASSERT_EQ(log.destroyed, 1);
        EXPECT_EQ(calls("AIBinder_Weak_delete"), 1u);
        // Both rows expect one delete. Without an earlier binder its argument is null, giving 1
        // null call; after a binder has died the argument is the old weak reference, giving 0.
        EXPECT_EQ(nullCalls("AIBinder_Weak_delete"), row.hadBinder ? 0u : 1u);
    }
}

TEST_F(BnCInterfaceTest, ConcurrentFirstCallsShareOneBinder) {
    constexpr int kThreads = 8;
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    // Sized up front so that each thread writes a slot of its own, with no lock and no
    // reallocation.
    std::vector<ndk::SpAIBinder> binders(kThreads);
    std::promise<void> start;
    std::shared_future<void> started = start.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            started.wait();
            // Keeping the result in the vector holds the binder alive until all threads are done.
            // If a thread dropped its result, the binder could die between two calls and a second
            // one would rightly be made.
            binders[i] = object->asBinder();
        });
    }
    // Releases the waiting threads together, so that their first calls overlap as far as possible.
    start.set_value();
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(log.createBinderCalls, 1);
    ASSERT_NE(binders[0].rawHandle(), nullptr);
    for (const ndk::SpAIBinder& binder : binders) {
        EXPECT_EQ(binder.rawHandle(), binders[0].rawHandle());
    }
    // The local variable and one record make 2, however many of the 8 threads asked. A second
    // binder that was still alive would add another record and make it 3.
    EXPECT_EQ(object.use_count(), 2);
}

TEST_F(BnCInterfaceTest, DefaultDumpAndShellCommandWriteNothingAndAnswerOk) {
    auto object = ndk::SharedRefBase::newShared<DefaultObject>();
    int pipeFds[2];
    // Non-blocking, so that the read below fails instead of hanging should a write end still be
    // open somewhere.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    const char* args[] = {"--all"};
    EXPECT_EQ(object->dump(pipeFds[1], args, 1), STATUS_OK);
    EXPECT_EQ(object->handleShellCommand(pipeFds[0], pipeFds[1], pipeFds[1], args, 1), STATUS_OK);
    // The write end must be closed before the read: an empty pipe reports end of file, a read of
    // 0, only once no writer is left. A byte written by either default would make the read return
    // 1.
    close(pipeFds[1]);
    char byte;
    EXPECT_EQ(read(pipeFds[0], &byte, 1), 0) << "the defaults should write nothing";
    close(pipeFds[0]);
    EXPECT_FALSE(object->isRemote());
}

enum class BinderKind { kNull, kWithoutUserData, kWithEmptyRecord, kRemoteView, kOfObject };

// Makes the binder of `kind`; `object` is the one a kOfObject binder stands for.
ndk::SpAIBinder makeBinder(BinderKind kind, const std::shared_ptr<TestObject>& object) {
    switch (kind) {
        case BinderKind::kNull:
            return ndk::SpAIBinder();
        case BinderKind::kWithoutUserData:
            return ndk::SpAIBinder(newPlainBinder());
        case BinderKind::kWithEmptyRecord:
            // The null argument is fine here because this class's create callback does not look at
            // it.
            return ndk::SpAIBinder(AIBinder_new(emptyRecordClass(), nullptr));
        case BinderKind::kRemoteView: {
            ndk::SpAIBinder local = object->asBinder();
            // The strong reference in `local` ends on return. The view keeps the local binder
            // going by itself, which the proxy dump test relies on when it reaches the object
            // through it.
            return ndk::SpAIBinder(ABinderHost_makeRemote(local.rawHandle()));
        }
        case BinderKind::kOfObject:
            return object->asBinder();
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return ndk::SpAIBinder();
}

struct BinderRow {
    const char* name;
    BinderKind kind;
    // Whether a lookup in the binder's own local record finds the object. It is false for the
    // remote view, although that view leads to the same object.
    bool reachesObject;
};

constexpr BinderRow kBinderRows[] = {
        {"null binder", BinderKind::kNull, false},
        {"binder without user data", BinderKind::kWithoutUserData, false},
        {"record without object", BinderKind::kWithEmptyRecord, false},
        {"remote view", BinderKind::kRemoteView, false},
        {"binder of a live object", BinderKind::kOfObject, true},
};

using ClassCallbackTest = BinderObjectTest;

TEST_F(ClassCallbackTest, DumpAndShellCommandAskTheObjectOrAnswerDeadObject) {
    const char* args[] = {"--verbose", "nfc"};
    for (const BinderRow& row : kBinderRows) {
        SCOPED_TRACE(row.name);
        ObjectLog log;
        auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
        ndk::SpAIBinder binder = makeBinder(row.kind, object);
        // Sampled after the binder is made, because the starting value depends on the kind: 1 for
        // the null binder, 2 where a binder's record also holds the object.
        const long useCount = object.use_count();

        // The descriptor numbers 5 to 8 are just distinct values that show which argument went
        // where. The object records them without using them, so they need not be open.
        EXPECT_EQ(Record::onDump(binder.rawHandle(), 5, args, 2),
                  row.reachesObject ? kDumpStatus : STATUS_DEAD_OBJECT);
        EXPECT_EQ(Record::handleShellCommand(binder.rawHandle(), 6, 7, 8, args, 2),
                  row.reachesObject ? kShellStatus : STATUS_DEAD_OBJECT);

        // A callback may hold the object while it runs, but must have let go by the time it
        // returns.
        EXPECT_EQ(object.use_count(), useCount) << "a callback kept a reference";
        EXPECT_EQ(log.dumpCalls, row.reachesObject ? 1 : 0);
        EXPECT_EQ(log.shellCalls, row.reachesObject ? 1 : 0);
        if (row.reachesObject) {
            EXPECT_EQ(log.dumpFd, 5);
            EXPECT_THAT(log.dumpArgs, ElementsAre("--verbose", "nfc"));
            EXPECT_THAT(log.shellFds, ElementsAre(6, 7, 8));
            EXPECT_THAT(log.shellArgs, ElementsAre("--verbose", "nfc"));
        }
    }
}

TEST_F(ClassCallbackTest, NullBinderIsAnsweredWithoutAnyPlatformCall) {
    CallLog calls;
    EXPECT_EQ(Record::onDump(nullptr, 1, nullptr, 0), STATUS_DEAD_OBJECT);
    EXPECT_EQ(Record::handleShellCommand(nullptr, 0, 1, 2, nullptr, 0), STATUS_DEAD_OBJECT);
    // The null check has to come before the user data lookup, which would otherwise show up in the
    // log.
    EXPECT_THAT(calls.calls(), IsEmpty());
}

TEST_F(ClassCallbackTest, LocalInterfaceFindsOnlyTheObjectOfALocalRecord) {
    for (const BinderRow& row : kBinderRows) {
        SCOPED_TRACE(row.name);
        ObjectLog log;
        auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
        ndk::SpAIBinder binder = makeBinder(row.kind, object);
        const long useCount = object.use_count();

        std::shared_ptr<ICInterface> found = ICInterface::localInterface(binder.rawHandle());
        if (row.reachesObject) {
            EXPECT_EQ(found, object);
            // `found` is an owning reference of its own, so for the binder of a live object the
            // count goes from 2 to 3.
            EXPECT_EQ(object.use_count(), useCount + 1);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(object.use_count(), useCount);
        }
    }
}

TEST_F(ClassCallbackTest, CreateRecordsAReferenceThatDestroyDrops) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    // Calls the class callbacks directly, with no binder involved. The cast matters for the same
    // reason as in createBinder(): the parameter is a void pointer.
    void* userData = Record::onCreate(static_cast<ICInterface*>(object.get()));
    ASSERT_NE(userData, nullptr);
    EXPECT_EQ(static_cast<Record*>(userData)->object, object);
    EXPECT_EQ(object.use_count(), 2);
    Record::onDestroy(userData);
    EXPECT_EQ(object.use_count(), 1);
    // Null user data is accepted and changes nothing, so the object still has its one owner.
    Record::onDestroy(nullptr);
    EXPECT_EQ(log.destroyed, 0);
}

using DefineBinderClassTest = BinderObjectTest;

TEST_F(DefineBinderClassTest, RegistersBothHooksOnTheNewClass) {
    // The log compares first arguments by address, so the expected call must name the very array
    // that was passed in. The descriptor check at the end compares the text instead.
    static const char kDescriptor[] = "orvek.test.Defined";
    CallLog calls;
    AIBinder_Class* clazz = ICInterface::defineBinderClass(kDescriptor, refuseEveryTransaction);
    ASSERT_NE(clazz, nullptr);
    EXPECT_THAT(calls.calls(), ElementsAre(Call{"AIBinder_Class_define", kDescriptor},
                                           Call{"AIBinder_Class_setOnDump", clazz},
                                           Call{"AIBinder_Class_setHandleShellCommand", clazz}));
    EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz), kDescriptor);
}

TEST_F(DefineBinderClassTest, RefusedDefinitionRegistersNoHooks) {
    // Makes the platform refuse the definition, so defineBinderClass() has no class to put hooks
    // on and must return null right after the first call.
    ABinderHost_failCall("AIBinder_Class_define", 0, STATUS_NO_MEMORY);
    CallLog calls;
    EXPECT_EQ(ICInterface::defineBinderClass("orvek.test.Refused", refuseEveryTransaction),
              nullptr);
    EXPECT_THAT(calls.functions(), ElementsAre("AIBinder_Class_define"));
}

TEST_F(DefineBinderClassTest, DumpOfABinderReachesItsObject) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    ndk::SpAIBinder binder = object->asBinder();
    const char* args[] = {"--brief"};
    // The descriptor has to be open, because the platform duplicates it for the request. A failed
    // duplication is also STATUS_BAD_VALUE, the same value as kDumpStatus, so the dumpCalls check
    // is what proves the object answered.
    EXPECT_EQ(AIBinder_dump(binder.rawHandle(), STDERR_FILENO, args, 1), kDumpStatus);
    EXPECT_EQ(log.dumpCalls, 1);
    EXPECT_THAT(log.dumpArgs, ElementsAre("--brief"));
}

using BpCInterfaceTest = BinderObjectTest;

TEST_F(BpCInterfaceTest, HoldsOneReferenceForItsWholeLife) {
    ndk::SpAIBinder binder(newPlainBinder());
    CallLog calls;
    {
        auto proxy = ndk::SharedRefBase::newShared<TestProxy>(binder);
        // Building the proxy adds a single reference: the binder is copied once and not again on
        // its way into the base class.
        EXPECT_THAT(calls.calls(), ElementsAre(Call{"AIBinder_incStrong", binder.rawHandle()}));
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), 2);
        // Emptied so that the check after the scope sees just what the proxy's destruction does.
        calls.clear();
    }
    EXPECT_THAT(calls.calls(), ElementsAre(Call{"AIBinder_decStrong", binder.rawHandle()}));
}

TEST_F(BpCInterfaceTest, AsBinderGivesTheWrappedBinderWithItsOwnReference) {
    ndk::SpAIBinder binder(newPlainBinder());
    auto proxy = ndk::SharedRefBase::newShared<TestProxy>(binder);
    CallLog calls;
    ndk::SpAIBinder given = proxy->asBinder();
    EXPECT_EQ(given.rawHandle(), binder.rawHandle());
    // The proxy owns a strong reference, so it copies that one and needs no weak promotion, unlike
    // a local object.
    EXPECT_THAT(calls.calls(), ElementsAre(Call{"AIBinder_incStrong", binder.rawHandle()}));
}

TEST_F(BpCInterfaceTest, IsRemoteAsksThePlatformWithoutTakingAReference) {
    struct Row {
        const char* name;
        BinderKind kind;
        bool remote;
    };
    for (const Row& row : {Row{"local binder", BinderKind::kOfObject, false},
                           Row{"remote view", BinderKind::kRemoteView, true}}) {
        SCOPED_TRACE(row.name);
        ObjectLog log;
        auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
        ndk::SpAIBinder binder = makeBinder(row.kind, object);
        auto proxy = ndk::SharedRefBase::newShared<TestProxy>(binder);
        CallLog calls;
        // The answer comes from the wrapped binder and not from the proxy's type, so a proxy over
        // a local binder says false.
        EXPECT_EQ(proxy->isRemote(), row.remote);
        EXPECT_THAT(calls.calls(), ElementsAre(Call{"AIBinder_isRemote", binder.rawHandle()}));
    }
}

TEST_F(BpCInterfaceTest, DumpForwardsToTheBinderUnderATemporaryReference) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    ndk::SpAIBinder remote = makeBinder(BinderKind::kRemoteView, object);
    auto proxy = ndk::SharedRefBase::newShared<TestProxy>(remote);
    const char* args[] = {"--brief"};
    CallLog calls;
    // The object's status travels back through the remote view and the proxy unchanged.
    EXPECT_EQ(proxy->dump(STDERR_FILENO, args, 1), kDumpStatus);
    // The owning side's dump hook looks up its record while the dump is under way.
    const std::vector<Call> made = calls.calls();
    EXPECT_THAT(calls.functions(), ElementsAre("AIBinder_incStrong", "AIBinder_dump",
                                               "AIBinder_getUserData", "AIBinder_decStrong"));
    ASSERT_EQ(made.size(), 4u);
    // Index 2 is left out because AIBinder_getUserData is called on the local binder behind the
    // view, while the other three calls are on the view itself.
    for (std::size_t i : {0, 1, 3}) {
        EXPECT_EQ(made[i].firstArgument, remote.rawHandle()) << made[i].function;
    }
    EXPECT_EQ(log.dumpCalls, 1);
    EXPECT_THAT(log.dumpArgs, ElementsAre("--brief"));
}

TEST_F(BpCInterfaceTest, ShellCommandIsAnsweredWithoutReachingTheRemoteSide) {
    ObjectLog log;
    auto object = ndk::SharedRefBase::newShared<TestObject>(&log);
    ndk::SpAIBinder remote = makeBinder(BinderKind::kRemoteView, object);
    auto proxy = ndk::SharedRefBase::newShared<TestProxy>(remote);
    const char* argv[] = {"status"};
    CallLog calls;
    // STATUS_OK differs from the kShellStatus the object would give, so the status alone shows
    // that the command was not forwarded.
    EXPECT_EQ(proxy->handleShellCommand(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, argv, 1),
              STATUS_OK);
    EXPECT_THAT(calls.calls(), IsEmpty());
    EXPECT_EQ(log.shellCalls, 0);
}

}  // namespace
