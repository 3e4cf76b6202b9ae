// The sample pair in real processes over the host platform's socket transport: this test
// process is the client of a spawned nfc_service, or hosts the service itself for clients
// it spawns and kills.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

#include "Bounded.h"
#include "ControlCommands.h"
#include "Hex.h"
#include "OvNfcClientCallback.h"
#include "OvNfcService.h"
#include "Processes.h"
#include "ServiceTestSupport.h"

namespace orvek::nfc_test {
namespace {

using aidl::vendor::orvek::hardware::nfc::IOvNfc;
using aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;
using aidl::vendor::orvek::hardware::nfc::NfcEvent;
using aidl::vendor::orvek::hardware::nfc::NfcStatus;
using nfc_sample::OvNfcClientCallback;
using nfc_sample::OvNfcService;
using ::testing::HasSubstr;
using ::testing::Not;

// An upper bound for what follows a peer's end: the death notice, the failing calls, the closing
// of a socket. The waits that use it end as soon as their condition holds, so a healthy run does
// not spend these seconds.
constexpr std::chrono::seconds kDeathWait(20);

// Each test publishes under its own name, so that tests sharing one binder directory (a
// direct run of this binary) never meet.
std::string testInstance() {
    // This is null unless a test is running, so the function may be called from SetUp, TearDown or
    // a test body but not from a static initializer or main. The suite's name is not part of the
    // result: two tests of the same name in different suites would share an instance.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vendor.orvek.hardware.nfc.IOvNfc/") + info->name();
    return name;
}

// Runs `call` on its own thread and waits at most `limit` for it. A call that does not
// return in time would hang the suite, so the process ends there with a message saying
// where to look.
void withinLimit(std::chrono::seconds limit, const std::string& where,
                 const std::function<void()>& call) {
    bool abandoned = false;
    if (!orvek::nfc_sample::runBounded(limit, call, &abandoned)) {
        std::fprintf(stderr, "FATAL: %s did not return within %lld s\n", where.c_str(),
                     static_cast<long long>(limit.count()));
        // abort() need not flush stdio, so the message is pushed out first.
        std::fflush(stderr);
        // A failed expectation would not do here. The calls passed in write to their caller's
        // locals by reference, and returning while such a call still runs would let it write into
        // a stack frame that is gone.
        std::abort();
    }
}

// Owns a death recipient and records its firing, which comes on a platform thread; any
// thread may wait for it, with a bound. Outlives every binder it is linked to.
class DeathLatch {
public:
    DeathLatch() : recipient_(AIBinder_DeathRecipient_new(&DeathLatch::onDied)) {}
    ~DeathLatch() { AIBinder_DeathRecipient_delete(recipient_); }
    binder_status_t link(AIBinder* binder) {
        // The cookie handed back to onDied is this object's address, so the latch has to stay
        // where it is while the link stands. Its mutex member already rules out copying and
        // moving.
        return AIBinder_linkToDeath(binder, recipient_, this);
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate makes the order irrelevant: a death recorded before the wait returns true
        // at once, and a spurious wakeup goes back to waiting. On timeout the result is the flag's
        // last value.
        return fired_.wait_for(lock, limit, [&] { return died_; });
    }

private:
    static void onDied(void* cookie) {
        auto* self = static_cast<DeathLatch*>(cookie);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Set under the mutex, so that a waiter between testing the flag and going to sleep cannot
        // miss it. Notifying with the lock still held also keeps the waiter from returning, and
        // perhaps destroying the latch, before notify_all is done with the condition variable.
        self->died_ = true;
        self->fired_.notify_all();
    }
    AIBinder_DeathRecipient* const recipient_;
    std::mutex mutex_;
    std::condition_variable fired_;
    bool died_ = false;  // guarded by mutex_
};

// A spawned nfc_service and this process's connection to it.
class ServiceProcessTest : public orvek_test::LiveCountTest {
protected:
    void SetUp() override {
        LiveCountTest::SetUp();
        // Comes before the service is spawned and the proxy is made, so that nothing of this test
        // is among the counts being settled.
        waitForCountsToSettle(std::chrono::seconds(5));
        instance_ = testInstance();
        std::string error;
        service_ = startService({"--instance", instance_}, &error);
        ASSERT_NE(service_, nullptr) << error;
        // checkService looks the name up once and does not wait, which is enough because the
        // service has already been started successfully. The returned reference is owned, and
        // SpAIBinder takes it over.
        binder_ = ndk::SpAIBinder(AServiceManager_checkService(instance_.c_str()));
        ASSERT_NE(binder_.rawHandle(), nullptr)
                << "nfc_service said it was published, but the lookup found nothing\n"
                << service_->transcript();
        nfc_ = IOvNfc::fromBinder(binder_);
        ASSERT_NE(nfc_, nullptr);
        // Proves that nfc_ is a proxy. With a local object the calls would be plain virtual calls,
        // and the tests would pass without anything crossing a process boundary.
        ASSERT_TRUE(nfc_->isRemote());
    }

    void TearDown() override {
        // The interface proxy and binder_ refer to the same remote object, so both must go for it
        // to be released. This happens while the service still runs and before the base class's
        // TearDown.
        nfc_.reset();
        binder_ = ndk::SpAIBinder();
        // TearDown also runs when an assertion in SetUp failed, so service_ may be null here. A
        // test that has killed and reaped the service itself sets serviceKilled_, since a process
        // ended by SIGKILL cannot give the exit code 0 asked for below.
        if (service_ && !serviceKilled_) {
            const std::optional<int> code = stopProcess(*service_);
            EXPECT_EQ(code, std::optional<int>(0))
                    << "nfc_service did not stop cleanly on SIGTERM\n"
                    << service_->transcript();
        }
        LiveCountTest::TearDown();
    }

    std::shared_ptr<OvNfcClientCallback> registerClient() {
        auto callback = ndk::SharedRefBase::newShared<OvNfcClientCallback>();
        // An EXPECT, because gtest's fatal assertions need a function returning void. A failed
        // registration is therefore recorded and the caller carries on with a callback that the
        // service does not know.
        EXPECT_EQ(outcomeOf(nfc_->registerCallback(callback)), kOk);
        return callback;
    }

    std::string instance_;
    std::unique_ptr<ChildProcess> service_;
    // To be set once the process has been waited for; it makes TearDown skip the clean stop.
    bool serviceKilled_ = false;
    ndk::SpAIBinder binder_;
    std::shared_ptr<IOvNfc> nfc_;
};

TEST_F(ServiceProcessTest, EveryServiceMethodAnswersAcrossProcesses) {
    int32_t version = 0;
    std::string hash;
    EXPECT_EQ(outcomeOf(nfc_->getInterfaceVersion(&version)), kOk);
    // SampleClientRunsTheWholeExchange expects the same version and the same hash in the client's
    // output, so a change of the interface has to be carried into both tests.
    EXPECT_EQ(version, 1);
    EXPECT_EQ(outcomeOf(nfc_->getInterfaceHash(&hash)), kOk);
    EXPECT_EQ(hash, "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093");

    struct ControlCase {
        const char* name;
        int32_t command;
        std::vector<uint8_t> payload;
        Outcome outcome;
        std::vector<uint8_t> answer;
    };
    // Exactly the largest payload allowed: the limit is inclusive, and the answer, just as long,
    // has to fit on the way back too.
    const std::vector<uint8_t> largest(OvNfcService::kMaxPayload, 0xa5);
    // The rows share one service and run in order. The service starts in power mode 1 and answers
    // a mode change with the previous mode, so "power" sends 0 and gets 1; a successful row added
    // before it that changes the mode would change that answer. "send without client" relies on
    // this test never registering a callback.
    const ControlCase controls[] = {
            {"echo",
             nfc_sample::kCommandEcho,
             {0x00, 0x7f, 0x80, 0xff},
             kOk,
             {0x00, 0x7f, 0x80, 0xff}},
            {"echo empty", nfc_sample::kCommandEcho, {}, kOk, {}},
            {"echo largest", nfc_sample::kCommandEcho, largest, kOk, largest},
            {"firmware", nfc_sample::kCommandGetFirmware, {}, kOk, {2, 7, 1}},
            {"power", nfc_sample::kCommandSetPowerMode, {0}, kOk, {1}},
            {"bad power",
             nfc_sample::kCommandSetPowerMode,
             {9},
             exceptionOutcome(EX_ILLEGAL_ARGUMENT),
             {}},
            {"send without client",
             nfc_sample::kCommandSendToClient,
             {1},
             exceptionOutcome(EX_ILLEGAL_STATE),
             {}},
            {"unknown", 0x7f, {}, exceptionOutcome(EX_UNSUPPORTED_OPERATION), {}},
    };
    for (const ControlCase& c : controls) {
        SCOPED_TRACE(c.name);
        // A marker that shows whether the call wrote its result. "echo empty" must turn {0xee}
        // into {}, so an answer that was merely not delivered is noticed, while "bad power" must
        // leave {0xee} as it was, because a failed call does not touch the caller's vector.
        std::vector<uint8_t> answer = {0xee};
        const Outcome outcome = outcomeOf(nfc_->halNfcCtl(c.command, c.payload, &answer));
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        EXPECT_EQ(answer, c.outcome == kOk ? c.answer : std::vector<uint8_t>{0xee});
    }

    std::string value;
    bool stored = false;
    EXPECT_EQ(outcomeOf(nfc_->getVendorProp("ro.vendor.nfc.chip", &value)), kOk);
    EXPECT_EQ(value, "OV-N7");
    EXPECT_EQ(outcomeOf(nfc_->getVendorProp("vendor.none", &value)),
              serviceError(OvNfcService::kErrorNoSuchProperty));
    EXPECT_EQ(outcomeOf(nfc_->setVendorProp("vendor.nfc.mode", "", &stored)), kOk);
    EXPECT_TRUE(stored);
    EXPECT_EQ(outcomeOf(nfc_->getVendorProp("vendor.nfc.mode", &value)), kOk);
    EXPECT_EQ(value, "") << "an empty string crosses as empty";
    // Refusing to change a read-only property is not an error: the call succeeds and reports false
    // through its result. A malformed key, as in the next call, is an exception instead.
    EXPECT_EQ(outcomeOf(nfc_->setVendorProp("ro.vendor.nfc.fw", "9", &stored)), kOk);
    EXPECT_FALSE(stored);
    EXPECT_EQ(outcomeOf(nfc_->setVendorProp("bad key", "9", &stored)),
              exceptionOutcome(EX_ILLEGAL_ARGUMENT));
    EXPECT_EQ(outcomeOf(nfc_->getNfcChipCapability("max_transceive", &value)), kOk);
    EXPECT_EQ(value, "261");
    EXPECT_EQ(outcomeOf(nfc_->getNfcChipCapability("nothing", &value)),
              serviceError(OvNfcService::kErrorNoSuchCapability));
    // These two calls rest on no client being registered: unregistering then is a state error,
    // while a null callback is an argument error.
    EXPECT_EQ(outcomeOf(nfc_->unregisterCallback()), exceptionOutcome(EX_ILLEGAL_STATE));
    EXPECT_EQ(outcomeOf(nfc_->registerCallback(nullptr)), exceptionOutcome(EX_ILLEGAL_ARGUMENT));
}

TEST_F(ServiceProcessTest, EveryCallbackMethodCrossesBackToTheClient) {
    std::shared_ptr<OvNfcClientCallback> callback = registerClient();
    // The service calls back inside registerCallback, while this thread waits for its reply.
    ASSERT_EQ(callback->events().size(), 1u);
    EXPECT_EQ(callback->events()[0].event, NfcEvent::OPEN_COMPLETE);
    EXPECT_EQ(callback->events()[0].status, NfcStatus::OK);

    std::vector<uint8_t> answer;
    const std::vector<uint8_t> packet = {0x00, 0x01, 0xfe, 0xff};
    // The data is delivered inside this command, as the checks straight after it require, so there
    // is nothing to wait for. The packet has a zero byte and bytes above 0x7f, which would expose
    // handling as text or as signed values.
    ASSERT_EQ(outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandSendToClient, packet, &answer)), kOk);
    ASSERT_EQ(callback->data().size(), 1u);
    EXPECT_EQ(callback->data()[0], packet);

    // A call nested in a call: while this thread waits for halNfcCtl, the service asks the
    // registered callback for the property and passes its answer back as the command's result.
    ASSERT_EQ(outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandFetchSystemProp,
                                        nfc_sample::bytesOf("ro.product.model"), &answer)),
              kOk);
    EXPECT_EQ(nfc_sample::textOf(answer), "Orvek host");
    EXPECT_EQ(outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandFetchSystemProp,
                                        nfc_sample::bytesOf("ro.nope"), &answer)),
              serviceError(OvNfcService::kErrorClientFailed))
            << "the client's refusal reaches the service, which reports it";

    // Read before the three commands, so that the wait below counts from here, whatever the calls
    // above have already added.
    const uint64_t received = callback->received();
    ASSERT_EQ(outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandSetPowerMode, {2}, &answer)), kOk);
    ASSERT_EQ(outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandRfField, {1}, &answer)), kOk);
    ASSERT_EQ(outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandInjectError, {0xb1}, &answer)), kOk);
    // The events of these three commands arrive after the commands return, in order.
    ASSERT_TRUE(callback->waitForReceived(received + 3, kProcessWait));
    const std::vector<OvNfcClientCallback::Event> events = callback->events();
    // OPEN_COMPLETE from the registration, then one event for each of the three commands. The
    // indices below depend on the order of the commands.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].event, NfcEvent::DISCOVERY_STARTED);
    EXPECT_EQ(events[2].event, NfcEvent::RF_FIELD_ON);
    EXPECT_EQ(events[3].event, NfcEvent::CONTROLLER_ERROR);
    EXPECT_EQ(events[3].status, NfcStatus::RF_PROTOCOL_ERROR);
    // The refused name is in the list as well: the callback records what it was asked for, not
    // just what it could answer.
    EXPECT_EQ(callback->fetchedProps(), (std::vector<std::string>{"ro.product.model", "ro.nope"}));

    ASSERT_EQ(outcomeOf(nfc_->unregisterCallback()), kOk);
    EXPECT_EQ(outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandSendToClient, packet, &answer)),
              exceptionOutcome(EX_ILLEGAL_STATE));
    // Still the one packet from before: the refused command did not reach the callback that had
    // been unregistered.
    EXPECT_EQ(callback->data().size(), 1u);
}

TEST_F(ServiceProcessTest, EightThreadsOfCallsAllAnswerRight) {
    constexpr int kThreads = 8;
    // Keep this a multiple of 4. The loop picks one of four kinds of work by i % 4, so 240 gives
    // each thread 60 rounds of each kind, and the count of sends further down divides by 4. With
    // 242 that formula would give 484, while the loop would still make 480 sends.
    constexpr int kCallsPerThread = 240;
    std::shared_ptr<OvNfcClientCallback> callback = registerClient();
    const uint64_t receivedBefore = callback->received();

    std::atomic<int> ready{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(failuresMutex);
        // Keeps the first 20 messages, so that a service that has broken down does not bury the
        // report. Dropping the rest loses no verdict, as the list is non-empty by then.
        if (failures.size() < 20) failures.push_back(what);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            // A starting gate: each thread announces itself and then spins until all eight have.
            // Without it the first threads could be well through their calls before the last one
            // starts, and little would overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            // A key of its own for each thread. With a shared key another thread could write
            // between this thread's set and get, and the comparison below would fail although the
            // service was right.
            const std::string key = "vendor.thread." + std::to_string(t);
            for (int i = 0; i < kCallsPerThread; ++i) {
                const std::string where =
                        "thread " + std::to_string(t) + " call " + std::to_string(i) + ": ";
                // Names the thread and the call, so that no two packets of the run are equal.
                // Thread 3, call 234 gives {3, 0xea, 0}; the third byte stays 0 while there are at
                // most 256 calls per thread, and keeps packets distinct beyond that.
                const std::vector<uint8_t> payload = {static_cast<uint8_t>(t),
                                                      static_cast<uint8_t>(i & 0xff),
                                                      static_cast<uint8_t>(i >> 8)};
                std::vector<uint8_t> answer;
                switch (i % 4) {
                    case 0: {
                        const Outcome o = outcomeOf(
                                nfc_->halNfcCtl(nfc_sample::kCommandEcho, payload, &answer));
                        if (!(o == kOk) || answer != payload) fail(where + "echo " + describe(o));
                        break;
                    }
                    case 1: {
                        bool stored = false;
                        std::string value;
                        const std::string expected = std::to_string(i);
                        const Outcome set = outcomeOf(nfc_->setVendorProp(key, expected, &stored));
                        const Outcome get = outcomeOf(nfc_->getVendorProp(key, &value));
                        // Checks the two calls as a pair: the set must report that it stored, and
                        // the get must return the very number just written, not the one from this
                        // thread's previous round.
                        if (!(set == kOk) || !stored || !(get == kOk) || value != expected) {
                            fail(where + "property " + describe(set) + " / " + describe(get) +
                                 " value \"" + value + "\"");
                        }
                        break;
                    }
                    case 2: {
                        const Outcome o = outcomeOf(nfc_->halNfcCtl(
                                nfc_sample::kCommandSendToClient, payload, &answer));
                        if (!(o == kOk)) fail(where + "send " + describe(o));
                        break;
                    }
                    case 3: {
                        std::string value;
                        const Outcome o = outcomeOf(nfc_->getNfcChipCapability("p2p", &value));
                        if (!(o == kOk) || value != "no") fail(where + "capability " + describe(o));
                        break;
                    }
                }
            }
        });
    }
    // Joining makes all the threads' writes visible here, so failures can be read without its
    // mutex from now on.
    for (std::thread& t : threads) t.join();
    EXPECT_THAT(failures, ::testing::IsEmpty());

    // 8 * 240 / 4 = 480. No wait is needed before counting, since a send has delivered its data by
    // the time the command returns.
    const size_t sends = kThreads * kCallsPerThread / 4;
    const std::vector<std::vector<uint8_t>> data = callback->data();
    ASSERT_EQ(data.size(), sends);
    // Every packet arrived once, whatever the interleaving.
    std::vector<std::vector<uint8_t>> expected;
    for (int t = 0; t < kThreads; ++t) {
        // The same calls as case 2 above: i = 2, 6, 10 and so on up to 238, which makes 60 packets
        // per thread.
        for (int i = 2; i < kCallsPerThread; i += 4) {
            expected.push_back({static_cast<uint8_t>(t), static_cast<uint8_t>(i & 0xff),
                                static_cast<uint8_t>(i >> 8)});
        }
    }
    // The order between threads is not determined, so both lists are sorted before they are
    // compared. Duplicates survive the sorting, so a packet delivered twice in place of a lost one
    // still shows.
    std::vector<std::vector<uint8_t>> sorted = data;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // Of these calls only the sends call back, each with its data.
    EXPECT_EQ(callback->received() - receivedBefore, sends);
    ASSERT_EQ(outcomeOf(nfc_->unregisterCallback()), kOk);
}

TEST_F(ServiceProcessTest, KilledServiceGivesDeadObjectPromptly) {
    std::shared_ptr<OvNfcClientCallback> callback = registerClient();
    DeathLatch death;
    // Linked while the service is alive; the latch must be in place before the signal, or the
    // death could pass unrecorded.
    ASSERT_EQ(death.link(binder_.rawHandle()), STATUS_OK);

    ASSERT_TRUE(service_->signal(SIGKILL));
    // A negative value stands for the signal that ended the process, so this tells a kill from an
    // exit with a code of the program's own.
    ASSERT_EQ(service_->wait(kProcessWait), std::optional<int>(-SIGKILL));
    serviceKilled_ = true;
    EXPECT_TRUE(death.wait(kDeathWait))
            << "the client's death recipient did not fire within " << kDeathWait.count()
            << " s of the service's end; look at the transport's lifeline handling";

    // Declared outside the bounded call and checked after it, so that the three outcomes are
    // compared and described on the test's own thread once the calls are known to have returned.
    Outcome get, control, version;
    withinLimit(kDeathWait, "a call to the killed service", [&] {
        std::string value;
        std::vector<uint8_t> answer;
        get = outcomeOf(nfc_->getVendorProp("ro.vendor.nfc.chip", &value));
        control = outcomeOf(nfc_->halNfcCtl(nfc_sample::kCommandEcho, {1}, &answer));
        // A fresh proxy has no cached version, so this one goes to the dead service too.
        int32_t number = 0;
        version = outcomeOf(IOvNfc::fromBinder(binder_)->getInterfaceVersion(&number));
    });
    // A transport error, not an exception from the service: nobody is left to answer, and the
    // caller has to learn that from the transport.
    EXPECT_EQ(get, transportError(STATUS_DEAD_OBJECT)) << describe(get);
    EXPECT_EQ(control, transportError(STATUS_DEAD_OBJECT)) << describe(control);
    EXPECT_EQ(version, transportError(STATUS_DEAD_OBJECT)) << describe(version);
    EXPECT_FALSE(AIBinder_isAlive(binder_.rawHandle()));
}

// A raw connection to the service's socket that speaks no protocol at all. The socket is
// found the way a tool lists services: its listing entry in the binder directory ("svc."
// and the name with '@' for '/') is a symbolic link to it.
int connectRaw(const std::string& instance) {
    // The instance "vendor.orvek.hardware.nfc.IOvNfc/Name" has the listing
    // "svc.vendor.orvek.hardware.nfc.IOvNfc@Name". The slash must be replaced because it cannot be
    // part of a file name.
    std::string listing = "svc." + instance;
    std::replace(listing.begin(), listing.end(), '/', '@');
    // readlink writes no terminating zero, so one byte of the buffer is held back for it and it is
    // added by hand at the returned length.
    char target[PATH_MAX];
    const ssize_t length =
            ::readlink((binderDirectory() + "/" + listing).c_str(), target, sizeof target - 1);
    if (length <= 0) return -1;
    target[length] = '\0';
    // A relative link counts from the directory that holds it, not from this process's working
    // directory, so the binder directory is put in front. An absolute target is used as it is.
    const std::string path =
            target[0] == '/' ? std::string(target) : binderDirectory() + "/" + target;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed, small size. A path of exactly that length is refused as well, because
    // the copy below includes the terminating zero.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Close-on-exec matters because the tests spawn processes: a child that inherited this
    // descriptor would keep the connection open after it is closed here.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Past this point the descriptor belongs to the caller, who has to close it; on failure it is
    // closed here and -1 is returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer closes the connection within the limit (reading and dropping whatever
// it sends first).
bool peerCloses(int fd, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        // The remaining time is clamped to 0 because poll takes a negative timeout as "wait for
        // ever", and the deadline may pass between the loop's test and this subtraction. A timeout
        // or an interrupted poll goes back to the loop's test, which decides whether to go on.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // End of stream counts as closed, and so does an error such as a connection reset, which a
        // peer that closes with unread input can cause. EINTR and EAGAIN say nothing about the
        // peer, so the loop continues.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

TEST_F(ServiceProcessTest, MalformedFramesLeaveTheServiceServing) {
    // The transport's frames open with a 48-byte header: magic "OBH1", type, fd count,
    // payload length, code, flags, forward count, target, call id, sealed length, zero.
    struct Header {
        uint32_t magic;
        uint16_t type;
        uint16_t fdCount;
        uint32_t length;
        uint32_t code;
        uint32_t flags;
        uint32_t forwardCount;
        uint64_t target;
        uint64_t callId;
        uint32_t sealedLength;
        uint32_t zero;
    };
    // The struct is copied out byte for byte, so it must have no padding. The fields up to
    // forwardCount fill 24 bytes, which puts the two 64-bit fields at offsets 24 and 32, both
    // aligned, and the last two end at 48.
    static_assert(sizeof(Header) == 48, "the transport's header is 48 bytes");
    auto bytesOfHeader = [](const Header& h) {
        std::string bytes(sizeof h, '\0');
        std::memcpy(&bytes[0], &h, sizeof h);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool closeWriting;  // end the stream after the bytes, mid-frame
    };
    // In the first four rows this side keeps its stream open, so the close has to come from the
    // service's judgement of the bytes. "absurd length" announces 0xffffffff bytes and sends none
    // of them: waiting for the payload would show as a connection that stays open. The last row
    // sends 6 of a header's 48 bytes, which is merely an incomplete frame until the stream ends.
    // It gives its length explicitly because of the zero byte in it.
    const Case cases[] = {
            {"garbage", std::string(64, '\xa5'), false},
            {"absurd length", bytesOfHeader({0x4f424831, 1, 0, 0xffffffffu, 0, 0, 0, 0, 0, 0, 0}),
             false},
            {"unknown frame type", bytesOfHeader({0x4f424831, 0x7777, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
             false},
            {"more descriptors than allowed",
             bytesOfHeader({0x4f424831, 1, 0xffff, 24, 0, 0, 0, 0, 0, 0, 0}), false},
            {"truncated header", std::string("OBH1\x01\x00", 6), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectRaw(instance_);
        ASSERT_GE(fd, 0) << "cannot connect to the service's socket in " << binderDirectory();
        // MSG_NOSIGNAL turns a connection that the service has already closed into an error
        // instead of a SIGPIPE, which would end the whole test process.
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        // Ends just the writing direction; the descriptor can still be read, which is how
        // peerCloses sees the service's side close.
        if (c.closeWriting) ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(peerCloses(fd, kDeathWait))
                << "the service kept a connection open after a malformed frame";
        ::close(fd);

        std::string value;
        // Asked through the proxy made in SetUp, after each bad connection, so the trace names the
        // frame that did the damage.
        EXPECT_EQ(outcomeOf(nfc_->getVendorProp("ro.vendor.nfc.chip", &value)), kOk);
        EXPECT_EQ(value, "OV-N7");
    }
    // A client that connects afresh is served as well.
    const Finished client = runToEnd({NFC_CLIENT_PATH, "--instance", instance_});
    EXPECT_EQ(client.exitCode, std::optional<int>(0)) << client.transcript;
}

TEST_F(ServiceProcessTest, SampleClientRunsTheWholeExchange) {
    const Finished client = runToEnd({NFC_CLIENT_PATH, "--instance", instance_});
    ASSERT_EQ(client.exitCode, std::optional<int>(0)) << client.transcript;
    // Each entry is looked for on its own anywhere in the output, so the list pins down what the
    // client prints but not the order in which it prints it.
    for (const char* line : {
                 "getInterfaceVersion: 1",
                 "getInterfaceHash: 5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093",
                 "registerCallback: ok",
                 "  <- event OPEN_COMPLETE, status OK",
                 "getVendorProp(\"ro.vendor.nfc.chip\"): \"OV-N7\"",
                 "setVendorProp(\"persist.vendor.nfc.rf_power\", \"high\"): stored",
                 "getVendorProp(\"persist.vendor.nfc.rf_power\"): \"high\"",
                 "not stored (read-only)",
                 "getNfcChipCapability(\"technologies\"): \"NFC-A,NFC-B,NFC-F,NFC-V\"",
                 "halNfcCtl(ECHO, 01 02 03): 01 02 03",
                 "halNfcCtl(GET_FIRMWARE, (empty)): 02 07 01",
                 "  <- event DISCOVERY_STARTED, status OK",
                 "  <- event RF_FIELD_ON, status OK",
                 "  <- data de ad be ef (4 bytes)",
                 "halNfcCtl(FETCH_SYSTEM_PROP, \"ro.build.version.sdk\"): \"34\"",
                 "refused as expected (EX_UNSUPPORTED_OPERATION (-7)",
                 "unregisterCallback: ok",
                 "nfc_client: done",
         }) {
        EXPECT_THAT(client.out, HasSubstr(line)) << client.transcript;
    }
    EXPECT_EQ(client.err, "");
    // The service saw the client come and go.
    EXPECT_TRUE(service_->waitForOutput("unregistered", kProcessWait)) << service_->transcript();
    EXPECT_THAT(service_->out(), HasSubstr("registered its callback"));
}

TEST(SampleProgramsTest, CommandLinesAndMissingService) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        // The codes expected below: 0 for help, 2 for a command line that is not understood, 3 for
        // a client that finds no service, 1 for a service that cannot publish its name.
        int exitCode;
        const char* err;  // expected on stderr ("" for nothing)
        const char* out;  // expected on stdout ("" for anything)
    };
    const Case cases[] = {
            {"client help", {NFC_CLIENT_PATH, "--help"}, 0, "", "usage: nfc_client"},
            {"client no service",
             {NFC_CLIENT_PATH, "--instance", "vendor.orvek.hardware.nfc.IOvNfc/nobody", "--wait-ms",
              "100"},
             3,
             "not found within 100 ms",
             ""},
            {"client bad wait", {NFC_CLIENT_PATH, "--wait-ms", "soon"}, 2, "--wait-ms takes", ""},
            {"client unknown option", {NFC_CLIENT_PATH, "--fast"}, 2, "unknown argument", ""},
            {"client missing value", {NFC_CLIENT_PATH, "--instance"}, 2, "needs a value", ""},
            {"service help", {NFC_SERVICE_PATH, "--help"}, 0, "", "usage: nfc_service"},
            {"service bad threads", {NFC_SERVICE_PATH, "--threads", "0"}, 2, "--threads takes", ""},
            {"service refused name",
             {NFC_SERVICE_PATH, "--instance", "bad name//x"},
             1,
             "cannot publish \"bad name//x\"",
             ""},
            {"service empty name", {NFC_SERVICE_PATH, "--instance", ""}, 1, "cannot publish", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runToEnd(c.argv);
        EXPECT_EQ(run.exitCode, std::optional<int>(c.exitCode)) << run.transcript;
        if (*c.err != '\0') {
            EXPECT_THAT(run.err, HasSubstr(c.err)) << run.transcript;
        } else {
            EXPECT_EQ(run.err, "");
        }
        if (*c.out != '\0') {
            EXPECT_THAT(run.out, HasSubstr(c.out));
        }
    }
}

TEST(SampleProgramsTest, AnUnusableDirectoryIsNamedWithItsReasonAtOnce) {
    // Group-readable: refused, and no wait can end that, so none is waited out.
    const std::string directory = binderDirectory() + "/open";
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask: under 077 the directory would come out as 0700, which
    // is usable, and the programs would not refuse it. chmod is not subject to the umask.
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    const char* kReason = "the binder directory's mode is not 0700";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int exitCode;
    };
    // Two of the rows allow a wait of 600000 ms, ten minutes, so a program that retried instead of
    // giving up would stand out by its running time and not just by its message.
    const Case cases[] = {
            {"service", {NFC_SERVICE_PATH}, 1},
            {"client", {NFC_CLIENT_PATH, "--wait-ms", "600000"}, 3},
            {"nfcctl list", {NFCCTL_PATH, "list"}, 3},
            {"nfcctl version", {NFCCTL_PATH, "--wait-ms", "600000", "version"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // The directory is set in the child's environment, so the bad one affects this child and
        // not the test process or its other children.
        std::unique_ptr<ChildProcess> child =
                ChildProcess::start(c.argv, {"BINDER_HOST_DIR=" + directory}, &error);
        ASSERT_NE(child, nullptr) << error;
        EXPECT_EQ(child->wait(kProcessWait), std::optional<int>(c.exitCode)) << child->transcript();
        EXPECT_THAT(child->err(), HasSubstr(kReason)) << child->transcript();
        EXPECT_THAT(child->err(), HasSubstr(directory)) << child->transcript();
    }
}

// The entries of a directory, sorted, without "." and "..".
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as one without entries. The
    // test below first sees three entries in a directory, so a later empty list means that they
    // were removed.
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir returns entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SampleProgramsTest, AStoppedServiceLeavesNothingAndAKilledOnesFilesGoWithTheNextProcess) {
    struct Case {
        const char* name;
        int signal;
        std::optional<int> exitCode;
    };
    // SIGTERM and SIGINT are caught by the service and lead to an ordinary exit with 0. SIGKILL
    // cannot be caught, so no code of the service runs, and its result is the negated signal
    // number.
    const Case cases[] = {
            {"SIGTERM", SIGTERM, 0},
            {"SIGINT", SIGINT, 0},
            {"SIGKILL", SIGKILL, -SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One directory per row, so that what one service leaves behind cannot be counted in the
        // next row. The test does not create it; the programs do that on first use.
        const std::string directory = binderDirectory() + "/stop-" + c.name;
        const std::vector<std::string> environment = {"BINDER_HOST_DIR=" + directory};
        std::string error;
        std::unique_ptr<ChildProcess> service =
                ChildProcess::start({NFC_SERVICE_PATH}, environment, &error);
        ASSERT_NE(service, nullptr) << error;
        ASSERT_TRUE(service->waitForOutput("nfc_service: published", kProcessWait))
                << service->transcript();
        // A process that returns from main, having talked to the service.
        std::unique_ptr<ChildProcess> client =
                ChildProcess::start({NFCCTL_PATH, "version"}, environment, &error);
        ASSERT_NE(client, nullptr) << error;
        EXPECT_EQ(client->wait(kProcessWait), std::optional<int>(0)) << client->transcript();
        EXPECT_EQ(entriesOf(directory).size(), 3u)
                << "the service's socket, listing and endpoint, and nothing of nfcctl's";

        ASSERT_TRUE(service->signal(c.signal));
        EXPECT_EQ(service->wait(kProcessWait), c.exitCode) << service->transcript();
        if (c.signal == SIGKILL) {
            EXPECT_EQ(entriesOf(directory).size(), 3u) << "a killed process removes nothing";
            // The next process to use the directory finds them dead.
            std::unique_ptr<ChildProcess> next =
                    ChildProcess::start({NFCCTL_PATH, "list"}, environment, &error);
            ASSERT_NE(next, nullptr) << error;
            EXPECT_EQ(next->wait(kProcessWait), std::optional<int>(0)) << next->transcript();
            // The listing entry was still there when this process started, but its owner is dead,
            // so the tool must not show it as a service.
            EXPECT_EQ(next->out(), "");
        }
        // Holds for all three rows: a caught signal lets the service remove its own files, and
        // after SIGKILL the tool run just above has done it.
        EXPECT_THAT(entriesOf(directory), ::testing::IsEmpty());
    }
}

// One trace line, parsed: the prefix's fields and the event's key=value pairs.
struct TraceLine {
    long long pid = 0;
    long long tid = 0;
    std::string event;
    // Quoted values keep their quotation marks, so a comparison with plain text, as for "path" in
    // the trace test, fits values that were written without them.
    std::map<std::string, std::string> fields;
};

// The trace lines among `text`'s lines ("binder_host: ..."); a line that starts so but
// does not parse fails the test.
std::vector<TraceLine> traceLines(const std::string& text) {
    // For "binder_host: t=12.000345 pid=41 tid=42 event=recv code=1 status=0" the groups are 41,
    // 42, recv and " code=1 status=0". Each pair in the last group starts with a space, which
    // kField uses to take them one by one. A value is either quoted, and may then contain spaces,
    // or a run without spaces and quotes.
    static const std::regex kLine(
            R"(binder_host: t=\d+\.\d{6} pid=(\d+) tid=(\d+) event=([a-z-]+)((?: [a-z_]+=(?:"[^"]*"|[^ "]+))*))");
    static const std::regex kField(R"( ([a-z_]+)=("[^"]*"|[^ "]+))");
    std::vector<TraceLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match at the start of the line and nowhere else, so this is a
        // test for the prefix. Other output of the program is passed over.
        if (line.rfind("binder_host:", 0) != 0) continue;
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) {
            ADD_FAILURE() << "malformed trace line: " << line;
            continue;
        }
        TraceLine parsed;
        parsed.pid = std::stoll(match[1]);
        parsed.tid = std::stoll(match[2]);
        parsed.event = match[3];
        // A named copy, because the regex iterators point into the string they search; a temporary
        // would be gone before the loop's first step.
        const std::string rest = match[4];
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), kField);
             it != std::sregex_iterator(); ++it) {
            parsed.fields[(*it)[1]] = (*it)[2];
        }
        lines.push_back(std::move(parsed));
    }
    return lines;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    // Reads to the end of the stream instead of asking for a size, which suits files in /proc as
    // well, as these report a size of 0. A file that does not exist gives an empty string, so
    // callers can poll for one that is yet to be written.
    text << in.rdbuf();
    return text.str();
}

TEST(SampleProgramsTest, TheTraceShowsEveryCallOnBothSides) {
    const std::string directory = binderDirectory() + "/trace";
    const std::string traceFile = binderDirectory() + "/service.trace";
    std::string error;
    // BINDER_HOST_TRACE takes a path for a trace file, or 1 for stderr, as the tool below is
    // given. The trace file lies beside the service's binder directory, not in it.
    std::unique_ptr<ChildProcess> service = ChildProcess::start(
            {NFC_SERVICE_PATH}, {"BINDER_HOST_DIR=" + directory, "BINDER_HOST_TRACE=" + traceFile},
            &error);
    ASSERT_NE(service, nullptr) << error;
    ASSERT_TRUE(service->waitForOutput("nfc_service: published", kProcessWait))
            << service->transcript();
    std::unique_ptr<ChildProcess> tool =
            ChildProcess::start({NFCCTL_PATH, "get-prop", "ro.vendor.nfc.chip"},
                                {"BINDER_HOST_DIR=" + directory, "BINDER_HOST_TRACE=1"}, &error);
    ASSERT_NE(tool, nullptr) << error;
    ASSERT_EQ(tool->wait(kProcessWait), std::optional<int>(0)) << tool->transcript();
    EXPECT_EQ(tool->out(), "OV-N7\n") << "the trace goes to stderr only";
    // The service notices the tool's end on its own time, twice and in either order: the
    // lifeline's end on the looper's thread, the call connection's on its serving thread. A
    // service stopped before both would leave a line unwritten.
    const std::string peer = " peer=" + std::to_string(tool->pid());
    const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
    // Running into the deadline is no failure in itself: the loop simply ends, and the counts of
    // "peer-died" and "connection-closed" below then report which line is absent.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(traceFile);
        if (text.find("event=peer-died" + peer) != std::string::npos &&
            text.find("event=connection-closed" + peer) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The service is stopped before its trace is read for the last time, so that no line can be
    // added or be half written while it is parsed.
    ASSERT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();

    const std::vector<TraceLine> served = traceLines(readFile(traceFile));
    const std::vector<TraceLine> sent = traceLines(tool->err());
    auto count = [](const std::vector<TraceLine>& lines, const std::string& event) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const TraceLine& l) { return l.event == event; });
    };
    const std::string servicePid = std::to_string(service->pid());
    const std::string toolPid = std::to_string(tool->pid());
    // The same checks for both traces, with the roles exchanged: every line carries the writer's
    // own pid, and a peer, where one is named, is the other process.
    for (const auto* lines : {&served, &sent}) {
        const bool isService = lines == &served;
        SCOPED_TRACE(isService ? "service" : "nfcctl");
        ASSERT_FALSE(lines->empty());
        for (const TraceLine& l : *lines) {
            EXPECT_EQ(std::to_string(l.pid), isService ? servicePid : toolPid) << l.event;
            if (l.fields.count("peer")) {
                EXPECT_EQ(l.fields.at("peer"), isService ? toolPid : servicePid) << l.event;
            }
        }
        EXPECT_EQ(lines->front().event, "directory");
        // at() throws when a field is missing, and gtest reports the exception as a failure of
        // this test, so an absent field cannot pass unnoticed.
        EXPECT_EQ(lines->front().fields.at("usable"), "1");
        EXPECT_EQ(lines->front().fields.at("path"), directory);
        EXPECT_EQ(count(*lines, "lifeline-opened"), 1);
        EXPECT_EQ(count(*lines, "connection-opened"), 1) << "nfcctl makes its calls on one thread";
    }
    // The tool's thread keeps its connection until the process ends; the service sees it go.
    EXPECT_EQ(count(served, "connection-closed"), 1);
    EXPECT_EQ(count(served, "published"), 1);
    EXPECT_EQ(count(served, "peer-died"), 1);

    // Each call the tool sent was received, with the same code, sizes and status, and
    // getVendorProp among them, answered OK on the interface's descriptor.
    std::vector<TraceLine> sends, recvs;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(sends),
                 [](const TraceLine& l) { return l.event == "send"; });
    std::copy_if(served.begin(), served.end(), std::back_inserter(recvs),
                 [](const TraceLine& l) { return l.event == "recv"; });
    // Comparing by index below is sound because the tool makes its calls on one thread: the n-th
    // call sent is the n-th received. The counts must be equal first, or the loop would read past
    // the shorter list.
    ASSERT_EQ(sends.size(), recvs.size());
    ASSERT_GE(sends.size(), 2u) << "the interface query, then the call";
    for (size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(i);
        for (const char* key : {"code", "flags", "request", "reply", "status"}) {
            EXPECT_EQ(sends[i].fields.at(key), recvs[i].fields.at(key)) << key;
        }
        EXPECT_EQ(recvs[i].fields.at("descriptor"), IOvNfc::descriptor);
        // The duration differs from run to run, so the check is just that it is present and starts
        // with a number; a missing field and a non-numeric one both throw.
        EXPECT_NO_THROW(std::stoll(sends[i].fields.at("duration_us")));
    }
    EXPECT_EQ(sends.back().fields.at("descriptor"), IOvNfc::descriptor);
    EXPECT_EQ(sends.back().fields.at("status"), "0");
    EXPECT_NE(sends.back().fields.at("reply"), "0");
}

TEST_F(ServiceProcessTest, SecondServiceUnderTheSameNameIsRefused) {
    const Finished second = runToEnd({NFC_SERVICE_PATH, "--instance", instance_});
    // The refusal must leave the first service untouched, which is why its proxy is used once more
    // at the end.
    EXPECT_EQ(second.exitCode, std::optional<int>(1)) << second.transcript;
    EXPECT_THAT(second.err, HasSubstr("cannot publish")) << second.transcript;
    EXPECT_THAT(second.err, HasSubstr("another live process publishes this name"))
            << second.transcript;
    std::string value;
    EXPECT_EQ(outcomeOf(nfc_->getVendorProp("ro.vendor.nfc.chip", &value)), kOk)
            << "the first service stopped serving";
}

// Whether the process is stopped (state T in /proc/PID/stat) within the limit: SIGSTOP is
// delivered on the kernel's time, not by the time kill() returns.
bool stoppedWithin(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The process name stands in parentheses and may itself contain spaces or a ')', so the
        // last ')' marks its end. In "41 (nfc_test_peer) T 40" the three characters from there are
        // ") T". If the process is gone the text is empty, and the loop runs until the limit and
        // returns false.
        const size_t name = stat.rfind(')');
        if (name != std::string::npos && stat.compare(name, 3, ") T") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A registered client that takes none of the service's calls: its callback holds the call
// it was given and never answers, or its process is stopped and neither accepts a new
// connection nor reads one it has. Another client's commands each answer within
// kPromptCommand, well inside the 5 s a client has to take a call; once that time is
// over the silent client is dropped, and the next client registers while the silent one
// still lives.
TEST(SampleProgramsTest, ASilentClientHoldsNoOtherClientsCommand) {
    // Handed to nfcctl as its --timeout, so the tool itself gives up on a command that takes
    // longer, and the row fails with the tool's transcript.
    constexpr std::chrono::milliseconds kPromptCommand(3000);
    struct Case {
        const char* name;
        const char* peerMode;  // nfc_test_peer's
        bool stop;             // SIGSTOP the peer once it is registered
        const char* held;      // what the peer says it holds ("" for nothing)
    };
    const Case cases[] = {
            {"callback never returns", "hold", false, "holding event DISCOVERY_STARTED"},
            {"process stopped", "register", true, ""},
    };
    // Each step changes the power mode, so each queues events for the silent client.
    struct Step {
        const char* mode;
        const char* previous;  // nfcctl's line for the answer
    };
    // The steps form a chain that starts from the service's initial mode 1: 1 to 2, 2 to 1, 1 to
    // 0, 0 to 2. Each "previous" is the mode of the step before, so a step inserted or moved
    // changes the expectation of its successor.
    const Step steps[] = {{"02", "01"}, {"01", "02"}, {"00", "01"}, {"02", "00"}};
    const std::vector<std::string> environment = {"BINDER_HOST_DIR=" + binderDirectory()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row that fails stops there; the next row still runs, against its own service.
        [&] {
            // This runs in a lambda returning void, so a fatal assertion leaves the lambda and not
            // the test. The mode is added to the name to give each row an instance of its own.
            const std::string instance = testInstance() + "/" + c.peerMode;
            std::string error;
            std::unique_ptr<ChildProcess> service = startService({"--instance", instance}, &error);
            ASSERT_NE(service, nullptr) << error;
            std::unique_ptr<ChildProcess> peer =
                    ChildProcess::start({NFC_TEST_PEER_PATH, c.peerMode, instance}, {}, &error);
            ASSERT_NE(peer, nullptr) << error;
            ASSERT_TRUE(peer->waitForOutput("registered pid", kProcessWait)) << peer->transcript();
            if (c.stop) {
                ASSERT_TRUE(peer->signal(SIGSTOP));
                // The signal has been sent but may not have taken effect yet. Without this wait
                // the peer could still accept the first events, and the row would not test a
                // silent client.
                ASSERT_TRUE(stoppedWithin(peer->pid(), kProcessWait));
            }

            for (const Step& step : steps) {
                SCOPED_TRACE(std::string("SET_POWER_MODE ") + step.mode);
                const Finished ctl = runToEnd({NFCCTL_PATH, "--instance", instance, "--timeout",
                                               std::to_string(kPromptCommand.count()), "ctl",
                                               "SET_POWER_MODE", step.mode});
                ASSERT_EQ(ctl.exitCode, std::optional<int>(0))
                        << "another client's command waited for the silent one\n"
                        << ctl.transcript << service->transcript();
                EXPECT_EQ(ctl.out, std::string(step.previous) + "\n");
            }
            if (*c.held != '\0') {
                // Confirms that the peer really was inside a callback, so that its silence came
                // from a held call and not from an event that never reached it.
                EXPECT_TRUE(peer->waitForOutput(c.held, kProcessWait)) << peer->transcript();
            }

            const std::string dropped = "client pid " + std::to_string(peer->pid()) +
                                        " dropped: it did not take the service's calls";
            // The drop happens on the service's own time, after the commands have been answered,
            // so it is waited for before the state is inspected.
            ASSERT_TRUE(service->waitForOutput(dropped, kProcessWait)) << service->transcript();
            const Finished dump = runToEnd({NFCCTL_PATH, "--instance", instance, "dump", "client"});
            EXPECT_EQ(dump.exitCode, std::optional<int>(0)) << dump.transcript;
            // Zero deaths and one drop: the peer still exists at this point, so the service must
            // have given it up for its silence and not because its process ended.
            EXPECT_EQ(dump.out, "client: none\n  client deaths seen: 0, clients dropped: 1\n");
            const Finished next = runToEnd({NFC_CLIENT_PATH, "--instance", instance});
            EXPECT_EQ(next.exitCode, std::optional<int>(0)) << next.transcript;
            EXPECT_THAT(next.out, HasSubstr("registerCallback: ok"));

            peer.reset();  // SIGKILL, stopped or not: the held call returns to the service
            // Comes after the peer is killed, so that no call is still held by a client when the
            // service is asked to stop and must exit with 0.
            EXPECT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
        }();
    }
}

// The sample service with one answer corrupted, as a broken service would give it.
class WrongAnswerService : public OvNfcService {
public:
    // Selects the one answer that is changed; other commands and queries pass through to the base
    // class unaltered.
    enum class Fault { kEchoFirstByte, kCapability };
    WrongAnswerService(Options options, Fault fault)
        : OvNfcService(std::move(options)), fault_(fault) {}

    ndk::OwnedAStatus halNfcCtl(int32_t command, const std::vector<uint8_t>& payload,
                                std::vector<uint8_t>* result) override {
        // The real service does the work first and its status is returned as it is, so the client
        // gets a successful call with a wrong value, which it can detect by comparing and in no
        // other way.
        ndk::OwnedAStatus status = OvNfcService::halNfcCtl(command, payload, result);
        // The check for an empty result protects the access to byte 0, since an empty echo is a
        // valid call. For the client's 01 02 03 the first byte becomes 01 ^ 01 = 00, which is the
        // "got 00 02 03" expected below.
        if (fault_ == Fault::kEchoFirstByte && command == nfc_sample::kCommandEcho &&
            !result->empty()) {
            (*result)[0] ^= 0x01;
        }
        return status;
    }
    ndk::OwnedAStatus getNfcChipCapability(const std::string& query, std::string* result) override {
        ndk::OwnedAStatus status = OvNfcService::getNfcChipCapability(query, result);
        // One more than the true "261", so that the value still looks plausible.
        if (fault_ == Fault::kCapability && query == "max_transceive") *result = "262";
        return status;
    }

private:
    const Fault fault_;
};

TEST(HostedServiceTest, TheSampleClientFailsNamingTheFirstWrongAnswer) {
    struct Case {
        const char* name;
        WrongAnswerService::Fault fault;
        const char* complaint;
    };
    const Case cases[] = {
            {"echo", WrongAnswerService::Fault::kEchoFirstByte,
             "wrong answer from halNfcCtl(ECHO, 01 02 03): got 00 02 03, expected 01 02 03"},
            {"capability", WrongAnswerService::Fault::kCapability,
             "wrong answer from getNfcChipCapability(\"max_transceive\"): got \"262\", "
             "expected \"261\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name for each row, since the service published by the previous row remains in this
        // process's registry.
        const std::string instance = testInstance() + "/" + c.name;
        OvNfcService::Options options;
        options.instance = instance;
        auto service =
                ndk::SharedRefBase::newShared<WrongAnswerService>(std::move(options), c.fault);
        {
            ndk::SpAIBinder binder = service->asBinder();
            ASSERT_EQ(AServiceManager_addService(binder.rawHandle(), instance.c_str()), EX_NONE);
        }
        const Finished run = runToEnd({NFC_CLIENT_PATH, "--instance", instance});
        EXPECT_EQ(run.exitCode, std::optional<int>(1)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr(c.complaint)) << run.transcript;
        // The client must also stop there: it says so, and does not go on to print its closing
        // statement that all was well.
        EXPECT_THAT(run.out, HasSubstr("stopped at the first failed call or wrong answer"));
        EXPECT_THAT(run.out, Not(HasSubstr("every answer as documented")));
    }
}

// This process hosts the service; the clients are processes it spawns and kills.
TEST(HostedServiceTest, ClientKilledWhileRegisteredIsDroppedAndOthersAreServed) {
    const std::string instance = testInstance();
    std::mutex logMutex;
    std::string log;
    OvNfcService::Options options;
    options.instance = instance;
    options.log = [&](const std::string& line) {
        // The service may log from the threads that serve its clients, so the string is shared
        // with them and is read under the same mutex below.
        std::lock_guard<std::mutex> lock(logMutex);
        log += line + "\n";
    };
    auto service = ndk::SharedRefBase::newShared<OvNfcService>(std::move(options));
    {
        ndk::SpAIBinder binder = service->asBinder();
        ASSERT_EQ(AServiceManager_addService(binder.rawHandle(), instance.c_str()), EX_NONE);
    }
    // The registry keeps the published binder; everything the clients bring must go again.
    const LiveCounts published = LiveCounts::now();

    std::string error;
    std::unique_ptr<ChildProcess> peer =
            ChildProcess::start({NFC_TEST_PEER_PATH, "register", instance}, {}, &error);
    ASSERT_NE(peer, nullptr) << error;
    ASSERT_TRUE(peer->waitForOutput("registered pid", kProcessWait)) << peer->transcript();
    EXPECT_THAT(peer->out(), HasSubstr("event OPEN_COMPLETE, status OK"));
    ASSERT_TRUE(service->registeredClient().has_value());
    // The pid the service attributes to its client must be that of the spawned process, not this
    // one, which hosts the service.
    EXPECT_EQ(service->registeredClient()->pid, peer->pid());
    // A reference of the test's own to the client's proxy. The service drops its reference when
    // the client dies, and the call to the dead client further down needs one that is still there.
    std::shared_ptr<IOvNfcClientCallback> held = service->registeredCallback();
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->isRemote());

    ASSERT_TRUE(peer->signal(SIGKILL));
    ASSERT_EQ(peer->wait(kProcessWait), std::optional<int>(-SIGKILL));
    ASSERT_TRUE(service->waitForClientDeaths(1, kDeathWait))
            << "the service's death recipient did not fire within " << kDeathWait.count()
            << " s of the client's SIGKILL";
    EXPECT_EQ(service->registeredCallback(), nullptr);
    {
        std::lock_guard<std::mutex> lock(logMutex);
        EXPECT_THAT(log, HasSubstr("client pid " + std::to_string(peer->pid()) + " died"));
    }
    Outcome next;
    // This is the service's side of what KilledServiceGivesDeadObjectPromptly shows for a client:
    // a call to a dead peer has to fail, not hang.
    withinLimit(kDeathWait, "the service's call to its killed client", [&] {
        next = outcomeOf(held->sendEvent(NfcEvent::POST_INIT_COMPLETE, NfcStatus::OK));
    });
    EXPECT_EQ(next, transportError(STATUS_DEAD_OBJECT)) << describe(next);
    // Must precede the comparison of live counts, as the proxy held here would otherwise be
    // counted as left over.
    held.reset();

    // The service serves the next client, registration and callbacks included.
    const Finished client = runToEnd({NFC_CLIENT_PATH, "--instance", instance});
    EXPECT_EQ(client.exitCode, std::optional<int>(0)) << client.transcript;
    EXPECT_THAT(client.out, HasSubstr("<- event OPEN_COMPLETE, status OK"));
    EXPECT_FALSE(service->registeredClient().has_value());
    // Still 1 after the second client has come and gone: a client that unregisters before it exits
    // is not counted as a death.
    EXPECT_EQ(service->clientDeaths(), 1u);
    // The last references are released on other threads, some time after the client's exit, so the
    // counts are given time to return to the baseline.
    const LiveCounts after = waitForLiveCounts(published, std::chrono::seconds(5));
    EXPECT_EQ(after, published) << "objects left alive in the service process: " << after.describe()
                                << " (after publishing " << published.describe() << ")";
}

// The sample service hosted in this process for clients it spawns, with a short delivery
// bound, so that a client is dropped soon after it stops answering; its log is kept.
class HostedService {
public:
    // Well below the 5 s that the tests with a spawned service have to sit through, which matters
    // because the tests below wait out this bound once for every client they have dropped.
    static constexpr std::chrono::milliseconds kDeliveryTimeout{1000};

    HostedService(const std::string& instance, bool endStuckClients) {
        OvNfcService::Options options;
        options.instance = instance;
        options.deliveryTimeout = kDeliveryTimeout;
        options.endStuckClients = endStuckClients;
        // Captures this, so the object must not move; the mutex member already prevents it.
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ += line + "\n";
        };
        service_ = ndk::SharedRefBase::newShared<OvNfcService>(std::move(options));
        ndk::SpAIBinder binder = service_->asBinder();
        // Kept as a flag because gtest's fatal assertions cannot be used in a constructor. A test
        // has to check published() before it spawns clients.
        published_ = AServiceManager_addService(binder.rawHandle(), instance.c_str()) == EX_NONE;
    }

    bool published() const { return published_; }
    OvNfcService& operator*() const { return *service_; }
    // Lets a test write service->stuckCalls() for the service itself and service.log() for this
    // wrapper; the two differ by the operator alone.
    OvNfcService* operator->() const { return service_.get(); }
    std::string log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    // A power mode change, so that the registered client is sent an event.
    Outcome setPowerMode(uint8_t mode) {
        std::vector<uint8_t> previous;
        // Called on the object directly, within this process, so no binder transport is involved
        // in the command; just the resulting event crosses to the client.
        return outcomeOf(service_->halNfcCtl(nfc_sample::kCommandSetPowerMode, {mode}, &previous));
    }

private:
    std::mutex mutex_;
    std::string log_;  // guarded by mutex_
    // Declared after the mutex and the log, so this reference is dropped before they are
    // destroyed.
    std::shared_ptr<OvNfcService> service_;
    bool published_ = false;
};

// Processes whose callback never returns register one after another, each dropped once its
// held event waited the delivery bound. The calls they hold are abandoned, not joined, and
// counted by the process that registered them, so none of them keeps a newcomer out: the
// next client registers and hears its callbacks, whether the stuck clients' connections are
// ended (their calls return) or kept, as where the platform cannot end them.
TEST(HostedServiceTest, ClientsStuckInACallbackKeepNoNewcomerOut) {
    constexpr size_t kStuckProcesses = 5;
    struct Case {
        const char* name;
        bool endStuckClients;
        // With the connections ended the held calls return and none is left; with them kept, one
        // call per stuck process remains, five in all.
        size_t stuckAfterwards;  // calls that have not returned when the newcomer comes
    };
    const Case cases[] = {
            {"connections ended", true, 0},
            {"connections kept", false, kStuckProcesses},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            const std::string instance = testInstance() + (c.endStuckClients ? "/ended" : "/kept");
            HostedService service(instance, c.endStuckClients);
            ASSERT_TRUE(service.published());
            std::vector<std::unique_ptr<ChildProcess>> stuck;  // killed before the service goes
            for (size_t i = 0; i < kStuckProcesses; ++i) {
                SCOPED_TRACE("stuck client " + std::to_string(i + 1));
                std::string error;
                stuck.push_back(
                        ChildProcess::start({NFC_TEST_PEER_PATH, "hold", instance}, {}, &error));
                ASSERT_NE(stuck.back(), nullptr) << error;
                ChildProcess& peer = *stuck.back();
                ASSERT_TRUE(peer.waitForOutput("registered pid", kProcessWait))
                        << peer.transcript() << service.log();
                // The mode has to change each time to produce an event. From the initial 1 the
                // values go 2, 1, 2, 1, 2 for i = 0 to 4, so no call repeats the mode already set.
                ASSERT_EQ(service.setPowerMode(i % 2 == 0 ? 2 : 1), kOk);
                ASSERT_TRUE(peer.waitForOutput("holding event", kProcessWait)) << peer.transcript();
                // The count of drops is cumulative, hence i + 1. Waiting here makes sure that the
                // place is free before the next process registers.
                ASSERT_TRUE(service->waitForClientDrops(i + 1, kProcessWait)) << service.log();
            }
            ASSERT_EQ(service.setPowerMode(1), kOk);  // idle, as the sample client expects

            const Finished newcomer = runToEnd({NFC_CLIENT_PATH, "--instance", instance});
            EXPECT_EQ(newcomer.exitCode, std::optional<int>(0))
                    << newcomer.transcript << service.log();
            EXPECT_THAT(newcomer.out, HasSubstr("registerCallback: ok"));
            EXPECT_THAT(newcomer.out, HasSubstr("<- event OPEN_COMPLETE, status OK"));
            if (c.stuckAfterwards == 0) {
                // Ending a connection makes its call return, but on another thread, so the count
                // is waited for. In the other row the calls cannot return while the processes
                // live, and the count can be read at once.
                EXPECT_TRUE(service->waitForStuckCalls(0, kProcessWait))
                        << service->stuckCalls() << " calls of ended connections still held";
                EXPECT_THAT(service.log(),
                            HasSubstr("still held a call: its connection was ended"));
            } else {
                EXPECT_EQ(service->stuckCalls(), c.stuckAfterwards);
                EXPECT_THAT(service.log(), Not(HasSubstr("its connection was ended")));
            }
            // Destroying the child objects kills their processes, which releases the calls even
            // where the service did not end the connections. The count must then reach 0 in both
            // rows.
            stuck.clear();  // SIGKILL: the calls still held return
            EXPECT_TRUE(service->waitForStuckCalls(0, kProcessWait));
        }();
    }
}

// One process that registers again each time it is dropped, its calls kept as where the
// platform cannot end them: after kMaxStuckCallsPerClient of them it is refused, with the
// reason, while another process still registers.
TEST(HostedServiceTest, AProcessThatKeepsGettingStuckIsRefusedAndOthersRegister) {
    constexpr size_t kBound = OvNfcService::kMaxStuckCallsPerClient;
    const std::string instance = testInstance();
    HostedService service(instance, false);
    ASSERT_TRUE(service.published());
    std::string error;
    std::unique_ptr<ChildProcess> peer =
            ChildProcess::start({NFC_TEST_PEER_PATH, "rehold", instance}, {}, &error);
    ASSERT_NE(peer, nullptr) << error;
    for (size_t k = 1; k <= kBound; ++k) {
        SCOPED_TRACE("registration " + std::to_string(k));
        // The space after the number is part of the search: without it "registered #1" would also
        // be found in "registered #10".
        ASSERT_TRUE(peer->waitForOutput("registered #" + std::to_string(k) + " ", kProcessWait))
                << peer->transcript() << service.log();
        // Alternates as above: registration 1 sets mode 2, registration 2 sets mode 1, so each
        // newly registered callback is sent an event to get stuck in.
        ASSERT_EQ(service.setPowerMode(k % 2 == 1 ? 2 : 1), kOk);
        ASSERT_TRUE(service->waitForClientDrops(k, kProcessWait)) << service.log();
    }
    ASSERT_TRUE(peer->waitForOutput("refused: ", kProcessWait))
            << peer->transcript() << service.log();
    const std::string bound = std::to_string(kBound);
    EXPECT_THAT(peer->out(),
                HasSubstr("refused: pid " + std::to_string(peer->pid()) + " holds " + bound +
                          " calls of the service that never returned (at most " + bound +
                          " per process); it may register again once they return"));
    // No space after the number here, so that this attempt's registration line is caught in
    // whatever way it continues.
    EXPECT_THAT(peer->out(), Not(HasSubstr("registered #" + std::to_string(kBound + 1))));
    // Checked before the other client runs: the full number of calls is still held when that
    // client registers, which shows that the bound is counted per process and not for the service
    // as a whole.
    EXPECT_EQ(service->stuckCalls(), kBound);

    // The loop ends in mode 2 or 1, depending on whether kBound is odd or even; this puts the
    // service back in the mode the sample client expects.
    ASSERT_EQ(service.setPowerMode(1), kOk);
    const Finished other = runToEnd({NFC_CLIENT_PATH, "--instance", instance});
    EXPECT_EQ(other.exitCode, std::optional<int>(0)) << other.transcript << service.log();
    EXPECT_THAT(other.out, HasSubstr("registerCallback: ok"));
    peer.reset();  // SIGKILL: its calls return
    EXPECT_TRUE(service->waitForStuckCalls(0, kProcessWait));
}

}  // namespace
}  // namespace orvek::nfc_test

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Called before the thread pool starts and before any test spawns a process, so that what it
    // sets up is in place for both.
    orvek_test::binderDirectory();
    // Callbacks from the service processes arrive on these threads, also while a test's
    // thread waits in a call.
    ABinderProcess_setThreadPoolMaxThreadCount(8);
    // The maximum is set before the pool starts. Eight threads allow each thread of
    // EightThreadsOfCallsAllAnswerRight to have its callback served at the same time as the
    // others.
    ABinderProcess_startThreadPool();
    return RUN_ALL_TESTS();
}
