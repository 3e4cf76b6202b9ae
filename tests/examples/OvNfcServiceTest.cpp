// The sample service's logic in one process: every call goes through a remote view of the
// service's binder (encoded and decoded as between processes), so the callback a test
// registers reaches the service as a remote view too, and the service holds a proxy with a
// death watch, as it would for a real client.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>
#include <binder_host/shell_command.h>
#include <binder_host/testing.h>
#include <ndk/binder_auto_utils.h>

#include "ControlCommands.h"
#include "Hex.h"
#include "OvNfcClientCallback.h"
#include "OvNfcService.h"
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

// Upper bound for a single wait, not a delay: the waits return as soon as their condition holds,
// so only a failing test spends the full ten seconds.
constexpr std::chrono::seconds kWait(10);

// A client's callback object. Registered through the service's remote view, it reaches
// the service as a remote view of its own, which the test can kill.
struct RemoteCallback {
    // The test's own strong reference to the local object. Tests read events() and data() from it
    // directly, without a binder call in between.
    std::shared_ptr<OvNfcClientCallback> object;
};

// Fixture that owns one running service and two ways to reach it: directly through service_, and
// through the binder by way of view_ and remote_. A test that needs other delivery bounds calls
// start() again and gets a fresh service with default properties, idle power mode and zeroed
// counters.
class OvNfcServiceTest : public orvek_test::LiveCountTest {
protected:
    void SetUp() override {
        LiveCountTest::SetUp();
        // Threads of an earlier test may still be giving back references, for example after a held
        // call has returned. Waiting here, before start() creates new objects, keeps those late
        // releases out of this test's counts.
        waitForCountsToSettle(std::chrono::seconds(5));
        start(OvNfcService::kDefaultDeliveryTimeout, OvNfcService::kDefaultMaxQueuedCalls);
    }

    // (Re)starts the service under test with these delivery bounds.
    void start(std::chrono::milliseconds deliveryTimeout, size_t maxQueuedCalls) {
        // SetUp has already started a service when a test calls start() itself, so the old one is
        // taken down first: the typed proxy, then the binder view, then the fixture's own
        // reference to the service.
        remote_.reset();
        view_ = ndk::SpAIBinder();
        service_.reset();
        OvNfcService::Options options;
        options.instance = "vendor.orvek.hardware.nfc.IOvNfc/test";
        // The sink may run on a thread of the service while the test reads the log, hence the
        // lock. It uses members of the fixture, so the service must be gone before they are:
        // members are destroyed in reverse order, log_ before service_, and TearDown therefore
        // resets service_ by hand. start() does not clear log_, so lines of an earlier service in
        // the same test stay in it.
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_ += line + "\n";
        };
        options.deliveryTimeout = deliveryTimeout;
        options.maxQueuedCalls = maxQueuedCalls;
        service_ = ndk::SharedRefBase::newShared<OvNfcService>(std::move(options));
        ndk::SpAIBinder local = service_->asBinder();
        // SpAIBinder takes over the reference it is given here, so view_ releases the remote view
        // without a separate decStrong. The ASSERT macros below return from the enclosing
        // function, which is why start() has to return void.
        view_ = ndk::SpAIBinder(ABinderHost_makeRemote(local.rawHandle()));
        ASSERT_NE(view_.rawHandle(), nullptr);
        remote_ = IOvNfc::fromBinder(view_);
        ASSERT_NE(remote_, nullptr);
        // For a binder that is local to the process, fromBinder would hand back the service object
        // itself and calls would be plain virtual calls. This check makes sure that the tests go
        // through encoding and decoding.
        ASSERT_TRUE(remote_->isRemote());
    }

    // Same release order as at the top of start(). The base class comes last, so that it runs when
    // the fixture no longer holds the service or a view of it.
    void TearDown() override {
        remote_.reset();
        view_ = ndk::SpAIBinder();
        service_.reset();
        LiveCountTest::TearDown();
    }

    RemoteCallback makeCallback() {
        RemoteCallback callback;
        // Binder objects of the NDK have to be created through SharedRefBase::newShared, which
        // sets up the weak self-reference that asBinder() and ref() rely on.
        callback.object = ndk::SharedRefBase::newShared<OvNfcClientCallback>();
        return callback;
    }

    // Returns a copy made under the lock, so that a matcher can search it while the service goes
    // on logging.
    std::string log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

    // Direct access for what the AIDL interface does not offer: the registered client, the
    // counters of deaths, drops and stuck calls, and the shell command handler.
    std::shared_ptr<OvNfcService> service_;
    // The untyped remote binder, kept beside remote_ for the calls that take a raw handle,
    // AIBinder_dump and ABinderHost_shellCommand.
    ndk::SpAIBinder view_;
    std::shared_ptr<IOvNfc> remote_;
    std::mutex logMutex_;
    // Lines of the service's log, each ended by a newline; guarded by logMutex_.
    std::string log_;
};

// One row of the control command table. The answer is compared only if the outcome is kOk; for a
// refused command the test checks instead that the result was left alone, so such rows leave it
// empty.
struct ControlCase {
    const char* name;
    uint8_t power;  // the power mode the row starts from
    int32_t command;
    std::vector<uint8_t> payload;
    Outcome outcome;
    std::vector<uint8_t> answer;
};

// With no client registered, commands that would cause an event (power, field, injected error)
// still succeed, and only the two that need an answer from a client are refused with
// EX_ILLEGAL_STATE.
TEST_F(OvNfcServiceTest, ControlCommandsWithoutClient) {
    // The two payloads sit on either side of the limit: exactly kMaxPayload bytes must be echoed
    // whole, one byte more must be refused.
    const std::vector<uint8_t> largest(OvNfcService::kMaxPayload, 0x5a);
    const std::vector<uint8_t> tooLarge(OvNfcService::kMaxPayload + 1, 0x5a);
    constexpr uint8_t kOff = OvNfcService::kPowerOff;
    constexpr uint8_t kIdle = OvNfcService::kPowerIdle;
    constexpr uint8_t kActive = OvNfcService::kPowerActive;
    // SET_POWER_MODE answers with the mode it replaced, not the new one. In "power off from
    // active" the row starts in mode 2, sends {0} and expects {2}; in "power unchanged" mode 0 is
    // set again and the answer is {0}.
    const ControlCase cases[] = {
            {"echo", kIdle, nfc_sample::kCommandEcho, {1, 2, 3}, kOk, {1, 2, 3}},
            {"echo empty", kIdle, nfc_sample::kCommandEcho, {}, kOk, {}},
            {"echo largest", kIdle, nfc_sample::kCommandEcho, largest, kOk, largest},
            {"echo too large",
             kIdle,
             nfc_sample::kCommandEcho,
             tooLarge,
             exceptionOutcome(EX_ILLEGAL_ARGUMENT),
             {}},
            {"firmware", kIdle, nfc_sample::kCommandGetFirmware, {}, kOk, {2, 7, 1}},
            {"firmware with payload",
             kIdle,
             nfc_sample::kCommandGetFirmware,
             {0},
             exceptionOutcome(EX_ILLEGAL_ARGUMENT),
             {}},
            {"power active from idle", kIdle, nfc_sample::kCommandSetPowerMode, {2}, kOk, {1}},
            {"power off from active", kActive, nfc_sample::kCommandSetPowerMode, {0}, kOk, {2}},
            {"power unchanged", kOff, nfc_sample::kCommandSetPowerMode, {0}, kOk, {0}},
            {"power mode out of range",
             kIdle,
             nfc_sample::kCommandSetPowerMode,
             {3},
             exceptionOutcome(EX_ILLEGAL_ARGUMENT),
             {}},
            {"power mode missing",
             kIdle,
             nfc_sample::kCommandSetPowerMode,
             {},
             exceptionOutcome(EX_ILLEGAL_ARGUMENT),
             {}},
            {"rf field on", kIdle, nfc_sample::kCommandRfField, {1}, kOk, {}},
            {"rf field while off",
             kOff,
             nfc_sample::kCommandRfField,
             {1},
             exceptionOutcome(EX_ILLEGAL_STATE),
             {}},
            {"rf field bad",
             kIdle,
             nfc_sample::kCommandRfField,
             {2},
             exceptionOutcome(EX_ILLEGAL_ARGUMENT),
             {}},
            {"inject error", kIdle, nfc_sample::kCommandInjectError, {}, kOk, {}},
            {"inject error with status", kIdle, nfc_sample::kCommandInjectError, {0xb2}, kOk, {}},
            {"inject error too long",
             kIdle,
             nfc_sample::kCommandInjectError,
             {1, 2},
             exceptionOutcome(EX_ILLEGAL_ARGUMENT),
             {}},
            {"send without client",
             kIdle,
             nfc_sample::kCommandSendToClient,
             {9},
             exceptionOutcome(EX_ILLEGAL_STATE),
             {}},
            {"fetch without client",
             kIdle,
             nfc_sample::kCommandFetchSystemProp,
             nfc_sample::bytesOf("ro.build.version.sdk"),
             exceptionOutcome(EX_ILLEGAL_STATE),
             {}},
            {"command zero", kIdle, 0, {}, exceptionOutcome(EX_UNSUPPORTED_OPERATION), {}},
            {"command 0x7f", kIdle, 0x7f, {}, exceptionOutcome(EX_UNSUPPORTED_OPERATION), {}},
            {"negative command", kIdle, -1, {}, exceptionOutcome(EX_UNSUPPORTED_OPERATION), {}},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> previous;
        // Puts the controller into the row's starting mode, so rows do not depend on what the row
        // before left behind. "power active from idle" ends in mode 2, for instance, and the rows
        // after it set their own mode again.
        ASSERT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandSetPowerMode, {c.power},
                                               &previous)),
                  kOk);
        // A marker that no row expects as its answer. A successful command with an empty result
        // has to clear it, and a refused one has to leave it in place, so both mistakes show.
        std::vector<uint8_t> answer = {0xee};
        const Outcome outcome = outcomeOf(remote_->halNfcCtl(c.command, c.payload, &answer));
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        if (c.outcome == kOk) {
            EXPECT_EQ(answer, c.answer);
        } else {
            EXPECT_EQ(answer, std::vector<uint8_t>{0xee}) << "a failed call wrote its result";
        }
    }
}

// Covers reads and writes of the property table. A write can end in three ways: stored, declined
// with an OK status and stored set to false (read-only keys), or refused with an exception
// (malformed keys, values that are too long).
TEST_F(OvNfcServiceTest, VendorProperties) {
    struct GetCase {
        const char* key;
        Outcome outcome;
        const char* value;
    };
    const GetCase gets[] = {
            {"ro.vendor.nfc.chip", kOk, "OV-N7"},
            {"persist.vendor.nfc.rf_power", kOk, "normal"},
            {"vendor.nfc.missing", serviceError(OvNfcService::kErrorNoSuchProperty), ""},
            {"", serviceError(OvNfcService::kErrorNoSuchProperty), ""},
    };
    for (const GetCase& c : gets) {
        SCOPED_TRACE(c.key);
        // The marker shows whether a failed read wrote its result; the empty value in the failing
        // rows is not compared.
        std::string value = "untouched";
        const Outcome outcome = outcomeOf(remote_->getVendorProp(c.key, &value));
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        EXPECT_EQ(value, c.outcome == kOk ? std::string(c.value) : "untouched");
    }

    struct SetCase {
        const char* name;
        std::string key;
        std::string value;
        Outcome outcome;
        // For an OK call this is the expected out value; for each row it also says whether the key
        // must read back as the new value afterwards.
        bool stored;
    };
    // The rows run in order against one service. "longest value" creates vendor.nfc.long, so the
    // later "value too long" row tries to overwrite an existing property and proves that the old
    // value survives the refusal.
    const SetCase sets[] = {
            {"writable", "persist.vendor.nfc.rf_power", "high", kOk, true},
            {"new key", "vendor.nfc.new", "1", kOk, true},
            {"empty value", "vendor.nfc.empty", "", kOk, true},
            {"longest value", "vendor.nfc.long", std::string(OvNfcService::kMaxValueLength, 'v'),
             kOk, true},
            {"longest key", std::string(OvNfcService::kMaxKeyLength, 'k'), "x", kOk, true},
            {"read-only", "ro.vendor.nfc.chip", "OV-X", kOk, false},
            {"read-only new", "ro.vendor.nfc.new", "1", kOk, false},
            {"value too long", "vendor.nfc.long",
             std::string(OvNfcService::kMaxValueLength + 1, 'v'),
             exceptionOutcome(EX_ILLEGAL_ARGUMENT), false},
            {"key too long", std::string(OvNfcService::kMaxKeyLength + 1, 'k'), "x",
             exceptionOutcome(EX_ILLEGAL_ARGUMENT), false},
            {"empty key", "", "x", exceptionOutcome(EX_ILLEGAL_ARGUMENT), false},
            {"key with a space", "vendor nfc", "x", exceptionOutcome(EX_ILLEGAL_ARGUMENT), false},
            {"key with a slash", "vendor/nfc", "x", exceptionOutcome(EX_ILLEGAL_ARGUMENT), false},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.name);
        std::string before;
        // The read may fail, since several rows use keys that do not exist or are not valid. The
        // before string then stays empty, and the same is expected of the read after the set.
        const bool existed = AStatus_isOk(remote_->getVendorProp(c.key, &before).rawHandle());
        // Starts as the opposite of what is expected, so a call that returns OK without writing
        // its result fails the comparison.
        bool stored = !c.stored;
        const Outcome outcome = outcomeOf(remote_->setVendorProp(c.key, c.value, &stored));
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        if (c.outcome == kOk) {
            EXPECT_EQ(stored, c.stored);
        }
        std::string after;
        const bool exists = AStatus_isOk(remote_->getVendorProp(c.key, &after).rawHandle());
        if (c.stored) {
            EXPECT_TRUE(exists);
            EXPECT_EQ(after, c.value);
        } else {
            // Whether the set was declined quietly or refused with an exception, the key must be
            // just as present or absent as before. This catches a refused set that creates an
            // entry with an empty value, which comparing the values alone would miss.
            EXPECT_EQ(exists, existed);
            EXPECT_EQ(after, before) << "a refused set changed the property";
        }
    }
}

TEST_F(OvNfcServiceTest, PropertyTableHasAFixedSize) {
    // Count what is there through the shell listing, then fill up to the limit.
    binder_status_t status = STATUS_OK;
    const char* list[] = {"props", "list"};
    // Output and complaints go to the same descriptor here. That does not disturb the count,
    // because the status is asserted to be OK before the text is used.
    const std::string listing = captureFd(
            [&](int fd) { return service_->handleShellCommand(-1, fd, fd, list, 2); }, &status);
    ASSERT_EQ(status, STATUS_OK);
    // Relies on the listing having exactly one line for each property and no heading. An extra
    // line would make the loop below stop short of the limit, and the refusal expected after it
    // would not come.
    const size_t initial = static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n'));
    // Adds exactly as many new keys as there is room for. If 5 properties were listed and the
    // limit were 8, i would run over 5, 6 and 7; the number in the key keeps the keys distinct, so
    // each set takes a new entry.
    for (size_t i = initial; i < OvNfcService::kMaxProperties; ++i) {
        bool stored = false;
        ASSERT_EQ(
                outcomeOf(remote_->setVendorProp("vendor.fill." + std::to_string(i), "v", &stored)),
                kOk);
        ASSERT_TRUE(stored);
    }
    bool stored = false;
    EXPECT_EQ(outcomeOf(remote_->setVendorProp("vendor.fill.one_more", "v", &stored)),
              exceptionOutcome(EX_ILLEGAL_STATE));
    // The key has to be one the service already holds at its start. For a new key this call would
    // be refused just like the one above it.
    EXPECT_EQ(outcomeOf(remote_->setVendorProp("persist.vendor.nfc.debug", "1", &stored)), kOk)
            << "a full table still takes new values for existing keys";
    EXPECT_TRUE(stored);
}

// Capability answers are text, even where they hold a number, as "261" does. An unknown name and
// an empty one give the same service-specific error, and a failed query must leave the result
// string as it was.
TEST_F(OvNfcServiceTest, ChipCapabilities) {
    struct Case {
        const char* query;
        Outcome outcome;
        const char* answer;
    };
    const Case cases[] = {
            {"technologies", kOk, "NFC-A,NFC-B,NFC-F,NFC-V"},
            {"max_transceive", kOk, "261"},
            {"card_emulation", kOk, "HCE,UICC"},
            {"warp_drive", serviceError(OvNfcService::kErrorNoSuchCapability), ""},
            {"", serviceError(OvNfcService::kErrorNoSuchCapability), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string answer = "untouched";
        const Outcome outcome = outcomeOf(remote_->getNfcChipCapability(c.query, &answer));
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        EXPECT_EQ(answer, c.outcome == kOk ? std::string(c.answer) : "untouched");
    }
}

TEST_F(OvNfcServiceTest, VersionAndHash) {
    int32_t version = 0;
    std::string hash;
    ASSERT_EQ(outcomeOf(remote_->getInterfaceVersion(&version)), kOk);
    ASSERT_EQ(outcomeOf(remote_->getInterfaceHash(&hash)), kOk);
    // Both values are written out as literals, so a change of the interface's version or hash
    // makes this fail until the literals are changed on purpose.
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093");
}

// Follows one client from registration to unregistration. The parts build on each other: the power
// mode, the recorded events and the recorded data carry over from one part to the next.
TEST_F(OvNfcServiceTest, RegisteredClientHearsFromTheService) {
    RemoteCallback client = makeCallback();
    ASSERT_EQ(outcomeOf(remote_->registerCallback(client.object)), kOk);
    // Delivered inside registerCallback: no wait is needed to see it.
    ASSERT_EQ(client.object->events().size(), 1u);
    // What registration reports depends on the power mode. A fresh service is idle, so the client
    // hears OPEN_COMPLETE; in mode off it would hear CLOSE_COMPLETE, as
    // RegistrationReportsTheControllerState checks.
    EXPECT_EQ(client.object->events()[0].event, NfcEvent::OPEN_COMPLETE);
    EXPECT_EQ(client.object->events()[0].status, NfcStatus::OK);
    ASSERT_TRUE(service_->registeredClient().has_value());
    // Client and service share this process, so the calling pid that the service noted is our own.
    EXPECT_EQ(service_->registeredClient()->pid, getpid());

    std::vector<uint8_t> answer;
    ASSERT_EQ(
            outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandSendToClient, {0xde, 0xad}, &answer)),
            kOk);
    EXPECT_TRUE(answer.empty());
    // Read without waiting: SEND_TO_CLIENT returns only when the client has taken the data, unlike
    // events, which are queued and may arrive after the command has returned.
    ASSERT_EQ(client.object->data().size(), 1u);
    EXPECT_EQ(client.object->data()[0], (std::vector<uint8_t>{0xde, 0xad}));

    // The request travels twice: the test asks the service, the service asks the client's
    // OvFetchSystemProp, and the bytes of the client's answer come back as the command's result.
    ASSERT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandFetchSystemProp,
                                           nfc_sample::bytesOf("ro.build.version.sdk"), &answer)),
              kOk);
    EXPECT_EQ(nfc_sample::textOf(answer), "34");
    EXPECT_EQ(client.object->fetchedProps(), std::vector<std::string>{"ro.build.version.sdk"});

    answer = {0xee};
    // The status object is kept, not just its outcome, because the message is checked as well as
    // the code.
    ndk::OwnedAStatus refused = remote_->halNfcCtl(nfc_sample::kCommandFetchSystemProp,
                                                   nfc_sample::bytesOf("no.such.prop"), &answer);
    // The client's refusal by name, with its code and message.
    EXPECT_THAT(AStatus_getMessage(refused.rawHandle()),
                ::testing::HasSubstr("client failed: client answered EX_SERVICE_SPECIFIC "));
    EXPECT_THAT(AStatus_getMessage(refused.rawHandle()),
                ::testing::HasSubstr("no system property"));
    // The client's own error code does not become the command's code. The caller sees
    // kErrorClientFailed whatever the client's reason was, and finds that reason in the message.
    EXPECT_EQ(outcomeOf(refused), serviceError(OvNfcService::kErrorClientFailed));
    EXPECT_EQ(answer, std::vector<uint8_t>{0xee});

    using Event = OvNfcClientCallback::Event;
    struct Step {
        const char* name;
        int32_t command;
        std::vector<uint8_t> payload;
        std::vector<Event> events;  // what the client hears because of this step
    };
    // The order of the rows matters, because each starts in the mode the last one left. Going from
    // off to active passes through opening and gives two events, while active to off gives only
    // CLOSE_COMPLETE and no DISCOVERY_STOPPED. Setting the current mode again gives none. An
    // injected error without a payload reports FAILED, and a payload byte is passed through as the
    // status even if the enum has no name for it.
    const Step steps[] = {
            {"idle to active",
             nfc_sample::kCommandSetPowerMode,
             {2},
             {{NfcEvent::DISCOVERY_STARTED, NfcStatus::OK}}},
            {"field on",
             nfc_sample::kCommandRfField,
             {1},
             {{NfcEvent::RF_FIELD_ON, NfcStatus::OK}}},
            {"field off",
             nfc_sample::kCommandRfField,
             {0},
             {{NfcEvent::RF_FIELD_OFF, NfcStatus::OK}}},
            {"active to idle",
             nfc_sample::kCommandSetPowerMode,
             {1},
             {{NfcEvent::DISCOVERY_STOPPED, NfcStatus::OK}}},
            {"idle to off",
             nfc_sample::kCommandSetPowerMode,
             {0},
             {{NfcEvent::CLOSE_COMPLETE, NfcStatus::OK}}},
            {"off to active",
             nfc_sample::kCommandSetPowerMode,
             {2},
             {{NfcEvent::OPEN_COMPLETE, NfcStatus::OK},
              {NfcEvent::DISCOVERY_STARTED, NfcStatus::OK}}},
            {"active to active", nfc_sample::kCommandSetPowerMode, {2}, {}},
            {"active to off",
             nfc_sample::kCommandSetPowerMode,
             {0},
             {{NfcEvent::CLOSE_COMPLETE, NfcStatus::OK}}},
            {"error",
             nfc_sample::kCommandInjectError,
             {},
             {{NfcEvent::CONTROLLER_ERROR, NfcStatus::FAILED}}},
            {"error with a proprietary status",
             nfc_sample::kCommandInjectError,
             {0xe0},
             {{NfcEvent::CONTROLLER_ERROR, static_cast<NfcStatus>(0xe0)}}},
            {"echo", nfc_sample::kCommandEcho, {7}, {}},
            {"firmware", nfc_sample::kCommandGetFirmware, {}, {}},
    };
    // Running total for the check after unregistration. It starts at 1 for the registration event
    // and grows by the 10 events of the steps, so 11 are expected at the end.
    size_t expectedEvents = client.object->events().size();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = client.object->events().size();
        // received() also counts data and property requests, so it is larger than the number of
        // events here. The wait uses this counter, while the index into the event list uses its
        // size.
        const uint64_t received = client.object->received();
        ASSERT_EQ(outcomeOf(remote_->halNfcCtl(step.command, step.payload, &answer)), kOk);
        // Events are delivered after the command returns, in order.
        ASSERT_TRUE(client.object->waitForReceived(received + step.events.size(), kWait));
        // For a step without events the wait above returns at once, so a stray event could still
        // arrive after the size check of that step. It would then show in a later size check or in
        // the total compared after unregistration.
        expectedEvents += step.events.size();
        const std::vector<Event> all = client.object->events();
        ASSERT_EQ(all.size(), before + step.events.size());
        for (size_t i = 0; i < step.events.size(); ++i) {
            EXPECT_EQ(all[before + i].event, step.events[i].event) << "event " << i;
            EXPECT_EQ(all[before + i].status, step.events[i].status) << "event " << i;
        }
    }

    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
    // Everything queued before the unregistration has been taken by now, and nothing more.
    EXPECT_EQ(client.object->events().size(), expectedEvents);
    EXPECT_EQ(service_->registeredCallback(), nullptr);
    // After unregistering, the service answers as if no client had ever been there. The size of
    // data() below confirms that this refused send did not reach the old client.
    EXPECT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandSendToClient, {1}, &answer)),
              exceptionOutcome(EX_ILLEGAL_STATE));
    // A second unregistration is reported as an error and not quietly accepted.
    EXPECT_EQ(outcomeOf(remote_->unregisterCallback()), exceptionOutcome(EX_ILLEGAL_STATE));
    EXPECT_EQ(client.object->data().size(), 1u);
}

TEST_F(OvNfcServiceTest, RegistrationReportsTheControllerState) {
    std::vector<uint8_t> answer;
    // The mode is changed while nobody is registered, so this change itself is not heard. The
    // single CLOSE_COMPLETE below can therefore only come from the registration.
    ASSERT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandSetPowerMode, {0}, &answer)), kOk);
    RemoteCallback client = makeCallback();
    ASSERT_EQ(outcomeOf(remote_->registerCallback(client.object)), kOk);
    ASSERT_EQ(client.object->events().size(), 1u);
    EXPECT_EQ(client.object->events()[0].event, NfcEvent::CLOSE_COMPLETE);
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
}

TEST_F(OvNfcServiceTest, OneClientAtATime) {
    RemoteCallback first = makeCallback();
    RemoteCallback second = makeCallback();
    // A null callback is refused and must not occupy the only place: the registration on the next
    // line has to succeed.
    EXPECT_EQ(outcomeOf(remote_->registerCallback(nullptr)), exceptionOutcome(EX_ILLEGAL_ARGUMENT));
    ASSERT_EQ(outcomeOf(remote_->registerCallback(first.object)), kOk);
    EXPECT_EQ(outcomeOf(remote_->registerCallback(second.object)),
              exceptionOutcome(EX_ILLEGAL_STATE));
    EXPECT_TRUE(second.object->events().empty());
    // The service has to recognise the object as the one it already holds although it crosses the
    // binder a second time. It sends the current state again, which makes two events for this
    // client.
    EXPECT_EQ(outcomeOf(remote_->registerCallback(first.object)), kOk)
            << "the registered callback may register again";
    EXPECT_EQ(first.object->events().size(), 2u);
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
    // The same callback that was refused above is accepted once the place is free, so the earlier
    // refusal left no trace of it in the service.
    EXPECT_EQ(outcomeOf(remote_->registerCallback(second.object)), kOk);
    EXPECT_EQ(second.object->events().size(), 1u);
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
}

TEST_F(OvNfcServiceTest, DeadClientIsDropped) {
    RemoteCallback client = makeCallback();
    ASSERT_EQ(outcomeOf(remote_->registerCallback(client.object)), kOk);
    // A reference of the test's own to the service's proxy. The service gives up its reference
    // when the client dies, but the test still needs the proxy afterwards to make a call on it.
    std::shared_ptr<IOvNfcClientCallback> held = service_->registeredCallback();
    ASSERT_NE(held, nullptr);

    ASSERT_TRUE(held->isRemote()) << "the service should hold a remote view of the callback";
    // Kills only the remote view. The local callback object lives on in client, so the death seen
    // by the service does not come from the object being destroyed.
    ABinderHost_killRemote(held->asBinder().rawHandle());
    // The death notice need not have been handled when killRemote returns, so the test waits for
    // the counter. The checks below do not wait again, which requires the service to clear the
    // registration and write its log line before it counts the death.
    ASSERT_TRUE(service_->waitForClientDeaths(1, kWait))
            << "the service's death recipient did not fire within " << kWait.count()
            << " s; see OvNfcService::registerCallback's linkToDeath";
    EXPECT_EQ(service_->registeredCallback(), nullptr);
    EXPECT_THAT(log(), HasSubstr("died"));
    // A dead proxy fails in the transport, before any code of the client runs, so this is a
    // transport error and not an exception from the callback.
    EXPECT_EQ(outcomeOf(held->sendEvent(NfcEvent::POST_INIT_COMPLETE, NfcStatus::OK)),
              transportError(STATUS_DEAD_OBJECT));
    held.reset();

    // The service goes on serving: a new client registers and hears from it.
    RemoteCallback next = makeCallback();
    ASSERT_EQ(outcomeOf(remote_->registerCallback(next.object)), kOk);
    EXPECT_EQ(next.object->events().size(), 1u);
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
    // Still 1 after the second client has left: an orderly unregistration does not count as a
    // death.
    EXPECT_EQ(service_->clientDeaths(), 1u);
}

// Checks that the synchronous send keeps its place among the queued events. The client writes a
// line for each call it takes, and the lines are compared as one sequence.
TEST_F(OvNfcServiceTest, EventsAndDataArriveInTheOrderOfTheCommands) {
    std::mutex heardMutex;
    std::vector<std::string> heard;  // guarded by heardMutex
    // The sink runs on whichever thread delivers to the client, and it captures the mutex and the
    // vector by reference. Both are declared before the client so that they outlive the test's
    // reference to it.
    auto client = ndk::SharedRefBase::newShared<OvNfcClientCallback>([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(heardMutex);
        heard.push_back(line);
    });
    ASSERT_EQ(outcomeOf(remote_->registerCallback(client)), kOk);
    // Issued back to back: nothing waits for the events between the commands.
    const std::pair<int32_t, std::vector<uint8_t>> commands[] = {
            {nfc_sample::kCommandSetPowerMode, {2}},    {nfc_sample::kCommandRfField, {1}},
            {nfc_sample::kCommandSendToClient, {0xab}}, {nfc_sample::kCommandRfField, {0}},
            {nfc_sample::kCommandSetPowerMode, {0}},    {nfc_sample::kCommandSetPowerMode, {2}},
            {nfc_sample::kCommandInjectError, {0x05}},  {nfc_sample::kCommandSetPowerMode, {1}},
    };
    std::vector<uint8_t> answer;
    // RF_FIELD on, SEND_TO_CLIENT and RF_FIELD off follow each other, so the data must be heard
    // between the two field events: a send waits for what is already queued and does not overtake
    // it.
    for (const auto& [command, payload] : commands) {
        ASSERT_EQ(outcomeOf(remote_->halNfcCtl(command, payload, &answer)), kOk)
                << nfc_sample::controlCommandName(command);
    }
    // Everything queued before unregistering reaches the client before it returns.
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
    std::lock_guard<std::mutex> lock(heardMutex);
    // Eight commands give ten lines: one for the registration, two for the step from off to
    // active, and one for each of the other seven commands.
    EXPECT_EQ(heard, (std::vector<std::string>{
                             "event OPEN_COMPLETE, status OK",
                             "event DISCOVERY_STARTED, status OK",
                             "event RF_FIELD_ON, status OK",
                             "data ab (1 bytes)",
                             "event RF_FIELD_OFF, status OK",
                             "event CLOSE_COMPLETE, status OK",
                             "event OPEN_COMPLETE, status OK",
                             "event DISCOVERY_STARTED, status OK",
                             "event CONTROLLER_ERROR, status SYNTAX_ERROR",
                             "event DISCOVERY_STOPPED, status OK",
                     }));
}

// Asks the service for SEND_TO_CLIENT from inside its RF_FIELD_ON event: a call back into
// the service from the thread that delivers to this very client.
class CallingBackCallback : public OvNfcClientCallback {
public:
    // Expects the remote view of the service, so that the nested call is encoded like any other
    // client's.
    explicit CallingBackCallback(std::shared_ptr<IOvNfc> service) : service_(std::move(service)) {}

    // Makes the nested call first and records its own event afterwards, so the data is recorded
    // before the event that asked for it. The mutex is taken only once the nested call has
    // returned: no lock of this class is held while the service calls back into the client.
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override {
        if (event == NfcEvent::RF_FIELD_ON) {
            std::vector<uint8_t> answer;
            const Outcome nested = outcomeOf(
                    service_->halNfcCtl(nfc_sample::kCommandSendToClient, {0x42}, &answer));
            std::lock_guard<std::mutex> lock(mutex_);
            nested_.push_back(nested);
        }
        return OvNfcClientCallback::sendEvent(event, status);
    }

    std::vector<Outcome> nested() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return nested_;
    }

private:
    // Keeps the service's proxy alive as long as this client lives, while the service in turn
    // holds a proxy of the client. Unregistering gives up the service's half of that circle.
    const std::shared_ptr<IOvNfc> service_;
    mutable std::mutex mutex_;
    std::vector<Outcome> nested_;  // guarded by mutex_
};

TEST_F(OvNfcServiceTest, CallbackMayCallBackIntoTheService) {
    auto client = ndk::SharedRefBase::newShared<CallingBackCallback>(remote_);
    ASSERT_EQ(outcomeOf(remote_->registerCallback(client)), kOk);
    std::vector<uint8_t> answer;
    ASSERT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandRfField, {1}, &answer)), kOk);
    // The nested send is made at once on the delivering thread instead of waiting behind
    // the event that asked for it, which would never end: the state, the data, the event.
    ASSERT_TRUE(client->waitForReceived(3, kWait));
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
    // Exactly one nested call, and it succeeded. Only RF_FIELD_ON triggers it, so the
    // OPEN_COMPLETE of the registration adds none.
    EXPECT_EQ(client->nested(), std::vector<Outcome>{kOk});
    EXPECT_EQ(client->data(), std::vector<std::vector<uint8_t>>{{0x42}});
    // The delivery that was busy with the nested call must not have been taken for a client that
    // has stopped answering.
    EXPECT_EQ(service_->clientDrops(), 0u);
}

// Takes the first event it is sent (the controller's state at registration), then holds
// every later call until released, as a client that stops answering its callback
// connection does.
class SilentCallback : public aidl::vendor::orvek::hardware::nfc::BnOvNfcClientCallback {
public:
    // All three methods go through hold(), so it makes no difference which kind of call reaches
    // the client second: that one blocks.
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& /*data*/) override { return hold(); }
    ndk::OwnedAStatus sendEvent(NfcEvent /*event*/, NfcStatus /*status*/) override {
        return hold();
    }
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& /*request*/,
                                        std::vector<uint8_t>* /*answer*/) override {
        return hold();
    }

    // Tells whether a call has been held at any time. held_ is never lowered, so this stays true
    // after release().
    bool waitHeld(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_ > 0; });
    }
    // Final: once released_ is set, later calls find the condition true and return at once.
    // notify_all is needed because waitHeld() and several held calls may be waiting on the same
    // condition variable.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    ndk::OwnedAStatus hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The old value is tested: the first call sees 0 and returns at once, the second sees 1
        // and is held. The first must return because registerCallback delivers the state event
        // before it returns.
        if (calls_++ > 0) {
            ++held_;
            changed_.notify_all();
            // Waiting gives up the mutex, so further calls can enter and be held beside this one.
            // There is no timeout, so a test that uses this class has to call release() on each
            // path.
            changed_.wait(lock, [&] { return released_; });
        }
        return ndk::OwnedAStatus(AStatus_newOk());
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;          // guarded by mutex_
    int held_ = 0;           // guarded by mutex_
    bool released_ = false;  // guarded by mutex_
};

// A client that stops answering must not hold up commands that only cause events, must be dropped
// at either of the two delivery bounds, and must leave the service usable for the next client.
TEST_F(OvNfcServiceTest, SilentClientHoldsNoCommandAndIsDropped) {
    struct Case {
        const char* name;
        std::chrono::milliseconds deliveryTimeout;
        size_t maxQueuedCalls;
        int moreEvents;  // commands with one event each, made while the client is held
        // The text expected in the service's log line, which tells which bound was hit.
        const char* reason;
    };
    // Each row puts one bound out of reach so that only the other can cause the drop. The first
    // has room for 256 calls but only 200 ms. The second has ten minutes, far longer than kWait,
    // but room for 4 calls: the data and four events make five behind the held one.
    const Case cases[] = {
            {"a call not taken in time", std::chrono::milliseconds(200), 256, 1,
             "a call waited more than 200 ms"},
            {"too many calls waiting", std::chrono::minutes(10), 4, 4, "more than 4 calls waiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.deliveryTimeout, c.maxQueuedCalls);
        // The guard below is a shared_ptr without an object: its deleter runs even for a null
        // pointer, which makes it a scope exit that also works when an ASSERT returns early.
        auto silent = ndk::SharedRefBase::newShared<SilentCallback>();
        // Whatever fails below, the held call returns before the service goes.
        std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { silent->release(); });
        // Runs a command on a thread of its own, so that one that blocks shows up as a timeout in
        // wait_for and does not hang the test thread. The code and payload are copied because the
        // call may outlast the arguments.
        auto command = [&](int32_t code, std::vector<uint8_t> payload) {
            return std::async(std::launch::async, [this, code, payload] {
                std::vector<uint8_t> answer;
                return outcomeOf(remote_->halNfcCtl(code, payload, &answer));
            });
        };
        ASSERT_EQ(outcomeOf(remote_->registerCallback(silent)), kOk);

        // From idle this starts discovery, and that event is the client's second call, the first
        // one it holds. The command itself has to return all the same.
        auto first = command(nfc_sample::kCommandSetPowerMode, {2});
        ASSERT_EQ(first.wait_for(kWait), std::future_status::ready)
                << "SET_POWER_MODE waited for the client's event";
        EXPECT_EQ(first.get(), kOk);
        // Makes sure that the event is in the client's hands before the data is sent. Otherwise
        // the data could not be relied on to queue behind a held call.
        ASSERT_TRUE(silent->waitHeld(kWait));
        // The client holds its event now; data for it waits its turn, within the bounds.
        auto data = command(nfc_sample::kCommandSendToClient, {0x01});
        for (int i = 0; i < c.moreEvents; ++i) {
            // The payload alternates between 0 and 1, starting with field off, and each command
            // queues one more event behind the held one.
            auto more = command(nfc_sample::kCommandRfField, {static_cast<uint8_t>(i % 2)});
            ASSERT_EQ(more.wait_for(kWait), std::future_status::ready) << "RF_FIELD " << i;
            EXPECT_EQ(more.get(), kOk);
        }
        ASSERT_EQ(data.wait_for(kWait), std::future_status::ready);
        // The send was waiting for its turn when the client was dropped. It has to come back with
        // an error then, and not wait for a client that no longer counts.
        EXPECT_EQ(data.get(), serviceError(OvNfcService::kErrorClientFailed));

        // Waiting for 1 is right in both rows, because start() made a new service whose counter
        // begins at zero.
        ASSERT_TRUE(service_->waitForClientDrops(1, kWait));
        EXPECT_EQ(service_->registeredCallback(), nullptr);
        // log_ still holds the lines of the first row when the second runs, so the reason in
        // brackets is part of the match: the drop logged earlier cannot satisfy the later row.
        EXPECT_THAT(log(), HasSubstr("dropped: it did not take the service's calls (" +
                                     std::string(c.reason) + ")"));
        std::vector<uint8_t> answer;
        EXPECT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandSendToClient, {1}, &answer)),
                  exceptionOutcome(EX_ILLEGAL_STATE));

        // The service goes on while the dropped client still holds its call.
        RemoteCallback next = makeCallback();
        ASSERT_EQ(outcomeOf(remote_->registerCallback(next.object)), kOk);
        ASSERT_EQ(next.object->events().size(), 1u);
        // Losing the client did not change the controller: it is still active, and a new
        // registration is told that it is open.
        EXPECT_EQ(next.object->events()[0].event, NfcEvent::OPEN_COMPLETE);
        ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
    }
}

// Callbacks in this very process cannot have their connection ended, so each dropped one
// keeps its call, counted against this process: past the bound it is refused with the
// reason, until the calls return.
TEST_F(OvNfcServiceTest, StuckCallsAreBoundedPerProcessUntilTheyReturn) {
    // A short timeout makes each silent client drop quickly; the queue bound stays at its default
    // and plays no part.
    start(std::chrono::milliseconds(200), OvNfcService::kDefaultMaxQueuedCalls);
    // Declared before the guard below, whose deleter walks this vector: locals are destroyed in
    // reverse order, so the callbacks are still there when they are released.
    std::vector<std::shared_ptr<SilentCallback>> silent;
    // Whatever fails below, the held calls return before the service goes.
    std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) {
        for (auto& callback : silent) callback->release();
    });
    for (size_t i = 0; i < OvNfcService::kMaxStuckCallsPerClient; ++i) {
        SCOPED_TRACE("stuck client " + std::to_string(i + 1));
        silent.push_back(ndk::SharedRefBase::newShared<SilentCallback>());
        ASSERT_EQ(outcomeOf(remote_->registerCallback(silent.back())), kOk);
        std::vector<uint8_t> previous;
        // Alternates between active (2, for even i) and idle (1, for odd i), starting from idle.
        // Each round must really change the mode, because setting the current one again sends no
        // event and the client would have nothing to hold.
        ASSERT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandSetPowerMode,
                                               {static_cast<uint8_t>(i % 2 == 0 ? 2 : 1)},
                                               &previous)),
                  kOk);
        ASSERT_TRUE(silent.back()->waitHeld(kWait));
        // The drops add up in one service, so round i waits for i + 1. Without this wait the next
        // registration could find the previous client still registered and be refused for that
        // reason.
        ASSERT_TRUE(service_->waitForClientDrops(i + 1, kWait));
    }
    EXPECT_EQ(service_->stuckCalls(), OvNfcService::kMaxStuckCallsPerClient);
    RemoteCallback next = makeCallback();
    // The refusal comes at registration, even though no client is registered at this point. The
    // message is checked because EX_ILLEGAL_STATE alone could also mean that another client is in
    // place.
    ndk::OwnedAStatus refused = remote_->registerCallback(next.object);
    EXPECT_EQ(outcomeOf(refused), exceptionOutcome(EX_ILLEGAL_STATE));
    EXPECT_THAT(AStatus_getMessage(refused.rawHandle()),
                HasSubstr("calls of the service that never returned (at most " +
                          std::to_string(OvNfcService::kMaxStuckCallsPerClient) + " per process)"));
    EXPECT_TRUE(next.object->events().empty());

    for (auto& callback : silent) callback->release();
    // Releasing only lets the calls return; their threads still have to report back. Registering
    // before the count has reached zero could be refused again.
    ASSERT_TRUE(service_->waitForStuckCalls(0, kWait));
    ASSERT_EQ(outcomeOf(remote_->registerCallback(next.object)), kOk);
    // The same callback that was refused now hears exactly one event, so nothing was kept for it
    // from the refused attempt.
    EXPECT_EQ(next.object->events().size(), 1u);
    EXPECT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
}

// The service goes without waiting for a call its client never returns from; the call,
// once it does return, finds nothing of the service (no event handler runs) and its thread
// gives the client's callback back.
TEST_F(OvNfcServiceTest, DestructionWaitsForNoCallInProgress) {
    auto silent = ndk::SharedRefBase::newShared<SilentCallback>();
    std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { silent->release(); });
    ASSERT_EQ(outcomeOf(remote_->registerCallback(silent)), kOk);
    std::vector<uint8_t> previous;
    ASSERT_EQ(outcomeOf(remote_->halNfcCtl(nfc_sample::kCommandSetPowerMode, {2}, &previous)), kOk);
    // The service must be destroyed while a call is really in progress, not merely queued, so the
    // test waits until the client holds it.
    ASSERT_TRUE(silent->waitHeld(kWait));

    // Destroys the service on another thread, so that a destructor that blocks becomes a timeout
    // here. The lambda changes members of the fixture without a lock, so the test thread must not
    // touch them until destroyed has finished.
    auto destroyed = std::async(std::launch::async, [this] {
        remote_.reset();
        view_ = ndk::SpAIBinder();
        service_.reset();
    });
    // Only an EXPECT, so that a failure still reaches the release and the wait below.
    EXPECT_EQ(destroyed.wait_for(kWait), std::future_status::ready)
            << "the service's destruction waited for its client's call";
    silent->release();
    // TearDown resets the same members, so the other thread must be done with them first. Its
    // resets then find them empty, which is harmless.
    destroyed.wait();
    // TearDown sees the callback's references given back once the call has returned.
}

TEST_F(OvNfcServiceTest, DumpShowsStateAndClient) {
    RemoteCallback client = makeCallback();
    ASSERT_EQ(outcomeOf(remote_->registerCallback(client.object)), kOk);
    // Starts as an error, so an OK below can only have come from the dump call.
    binder_status_t status = STATUS_UNKNOWN_ERROR;
    // Through the remote view, so the descriptor crosses as it would between processes.
    const std::string all = captureFd(
            [&](int fd) { return AIBinder_dump(view_.rawHandle(), fd, nullptr, 0); }, &status);
    EXPECT_EQ(status, STATUS_OK);
    // The name after the class is the instance passed in the options by start().
    EXPECT_THAT(all, HasSubstr("OvNfcService vendor.orvek.hardware.nfc.IOvNfc/test"));
    EXPECT_THAT(all, HasSubstr("client: pid " + std::to_string(getpid())));
    EXPECT_THAT(all, HasSubstr("ro.vendor.nfc.chip = OV-N7  (read-only)"));
    EXPECT_THAT(all, HasSubstr("technologies = NFC-A,NFC-B,NFC-F,NFC-V"));
    // The dump counts calls by method; one registration has been made on this service so far.
    EXPECT_THAT(all, HasSubstr("registerCallback=1"));

    // Naming a section limits the dump to it, so the headings of the others must be missing.
    const char* propsOnly[] = {"props"};
    const std::string props = captureFd(
            [&](int fd) { return AIBinder_dump(view_.rawHandle(), fd, propsOnly, 1); }, &status);
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_THAT(props, HasSubstr("persist.vendor.nfc.rf_power = normal"));
    EXPECT_THAT(props, Not(HasSubstr("capabilities:")));
    EXPECT_THAT(props, Not(HasSubstr("client:")));

    const char* unknown[] = {"nonsense"};
    const std::string refused = captureFd(
            [&](int fd) { return AIBinder_dump(view_.rawHandle(), fd, unknown, 1); }, &status);
    EXPECT_EQ(status, STATUS_BAD_VALUE);
    EXPECT_THAT(refused, HasSubstr("unknown dump section \"nonsense\""));
    // The shell command across the remote view: output and complaints on their own fds.
    const char* shell[] = {"props", "get", "ro.vendor.nfc.fw"};
    const std::string shellOut = captureFd(
            [&](int fd) {
                // Only the output descriptor is given; input and errors are -1. The call further
                // down does the reverse, so text sent to the wrong stream would be missing from
                // the captured one.
                return ABinderHost_shellCommand(view_.rawHandle(), -1, fd, -1, shell, 3);
            },
            &status);
    EXPECT_EQ(status, STATUS_OK);
    // Compared whole, including the newline, so nothing else may be printed. It is the text form
    // of the bytes {2, 7, 1} that the firmware command answers.
    EXPECT_EQ(shellOut, "2.7.1\n");
    const char* shellBad[] = {"props", "set", "ro.x", "1"};
    const std::string shellRefused = captureFd(
            [&](int fd) {
                return ABinderHost_shellCommand(view_.rawHandle(), -1, -1, fd, shellBad, 4);
            },
            &status);
    // The shell treats a write to a read-only key as an error, whereas setVendorProp returns OK
    // for it and reports stored as false.
    EXPECT_EQ(status, STATUS_PERMISSION_DENIED);
    EXPECT_EQ(shellRefused, "\"ro.x\" is read-only\n");
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);

    const std::string after = captureFd(
            [&](int fd) { return AIBinder_dump(view_.rawHandle(), fd, nullptr, 0); }, &status);
    EXPECT_THAT(after, HasSubstr("client: none"));
}

// Calls the handler directly and checks for each command line its status and what it prints on
// each of the two streams.
TEST_F(OvNfcServiceTest, ShellCommandForProperties) {
    struct Case {
        std::vector<const char*> args;
        binder_status_t status;
        const char* out;  // expected in stdout ("" for nothing)
        const char* err;  // expected in stderr ("" for nothing)
    };
    // The rows share one service: "props get vendor.nfc.mode" finds the value only because the row
    // before it has set it.
    const Case cases[] = {
            {{"help"}, STATUS_OK, "props get KEY", ""},
            {{}, STATUS_BAD_VALUE, "", "usage:"},
            {{"props", "list"}, STATUS_OK, "ro.vendor.nfc.chip = OV-N7\n", ""},
            {{"props", "get", "ro.vendor.nfc.chip"}, STATUS_OK, "OV-N7\n", ""},
            {{"props", "get", "vendor.nope"}, STATUS_NAME_NOT_FOUND, "", "no property"},
            {{"props", "set", "vendor.nfc.mode", "fast"}, STATUS_OK, "vendor.nfc.mode = fast", ""},
            {{"props", "get", "vendor.nfc.mode"}, STATUS_OK, "fast\n", ""},
            {{"props", "set", "ro.vendor.nfc.chip", "X"},
             STATUS_PERMISSION_DENIED,
             "",
             "read-only"},
            {{"props", "set", "bad key", "X"}, STATUS_BAD_VALUE, "", "property keys are"},
            {{"props", "set", "k"}, STATUS_BAD_VALUE, "", "bad arguments"},
            {{"props"}, STATUS_BAD_VALUE, "", "unknown command"},
            {{"launch"}, STATUS_BAD_VALUE, "", "unknown command \"launch\""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        binder_status_t result = STATUS_UNKNOWN_ERROR;
        std::string err;
        binder_status_t errStatus = STATUS_OK;
        // Two captures are nested so that a single call has separate descriptors for output and
        // errors. The inner one returns the error text; the handler's status leaves through
        // result, since the inner lambda's own return value only fills errStatus.
        const std::string out = captureFd(
                [&](int outFd) {
                    err = captureFd(
                            [&](int errFd) {
                                // For the row without arguments the count is 0 and data() may be a
                                // null pointer, so the handler must not look at the array in that
                                // case. The cast is there because c is const while the parameter
                                // is not.
                                result = service_->handleShellCommand(
                                        -1, outFd, errFd, const_cast<const char**>(c.args.data()),
                                        static_cast<uint32_t>(c.args.size()));
                                return STATUS_OK;
                            },
                            &errStatus);
                    return result;
                },
                &result);
        EXPECT_EQ(result, c.status);
        // An empty expectation means that nothing may be printed. It needs its own branch, because
        // HasSubstr("") would match any text.
        if (*c.out != '\0') {
            EXPECT_THAT(out, HasSubstr(c.out));
        } else {
            EXPECT_EQ(out, "");
        }
        if (*c.err != '\0') {
            EXPECT_THAT(err, HasSubstr(c.err));
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// Eight threads share one proxy and one service and mix three kinds of calls; each thread checks
// its own answers, and the totals on the client's side are checked at the end.
TEST_F(OvNfcServiceTest, ConcurrentCallsAllAnswerRight) {
    constexpr int kThreads = 8;
    constexpr int kCallsPerThread = 300;
    RemoteCallback client = makeCallback();
    ASSERT_EQ(outcomeOf(remote_->registerCallback(client.object)), kOk);
    // Leaves the event sent at registration out of the count below.
    const uint64_t receivedBefore = client.object->received();

    std::atomic<int> ready{0};
    // Threads only count mistakes here; the test thread compares the count with zero after joining
    // them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because t changes in the loop while the threads
        // are already running.
        threads.emplace_back([&, t] {
            // Everyone starts together, so the calls really overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            // One key for each thread. A thread is then the only writer of its key and must read
            // back exactly what it has just stored.
            const std::string key = "vendor.thread." + std::to_string(t);
            for (int i = 0; i < kCallsPerThread; ++i) {
                // Identifies the call: the thread, then the low and the high byte of i. For i =
                // 299 that is {t, 0x2b, 0x01}. No two calls share a payload, so an echo given to
                // the wrong caller shows as a mismatch.
                const std::vector<uint8_t> payload = {static_cast<uint8_t>(t),
                                                      static_cast<uint8_t>(i & 0xff),
                                                      static_cast<uint8_t>(i >> 8)};
                std::vector<uint8_t> answer;
                switch (i % 3) {
                    case 0:
                        if (!AStatus_isOk(
                                    remote_->halNfcCtl(nfc_sample::kCommandEcho, payload, &answer)
                                            .rawHandle()) ||
                            answer != payload) {
                            wrong.fetch_add(1);
                        }
                        break;
                    case 1: {
                        bool stored = false;
                        std::string value;
                        const std::string expected = std::to_string(i);
                        if (!AStatus_isOk(
                                    remote_->setVendorProp(key, expected, &stored).rawHandle()) ||
                            !stored ||
                            !AStatus_isOk(remote_->getVendorProp(key, &value).rawHandle()) ||
                            value != expected) {
                            wrong.fetch_add(1);
                        }
                        break;
                    }
                    case 2:
                        // The result is empty, so only the status is checked here; whether the
                        // data arrived is checked by the count after the threads have ended.
                        if (!AStatus_isOk(remote_->halNfcCtl(nfc_sample::kCommandSendToClient,
                                                             payload, &answer)
                                                  .rawHandle())) {
                            wrong.fetch_add(1);
                        }
                        break;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Echoes, property pairs and sends, a third each; only a send calls back, with its data.
    const size_t perKind = kThreads * (kCallsPerThread / 3);
    EXPECT_EQ(client.object->data().size(), perKind);
    // Equal to the number of sends, so neither the echoes nor the property calls reached the
    // client.
    EXPECT_EQ(client.object->received() - receivedBefore, perKind);
    ASSERT_EQ(outcomeOf(remote_->unregisterCallback()), kOk);
}

// Tests the client's side alone, with no service and no remote view: the object is called
// directly.
TEST(OvNfcClientCallbackTest, AnswersSystemPropertiesFromItsTable) {
    // Taken before the callback exists. The inner block ends the callback's life, so the
    // comparison after it shows whether anything was left behind.
    const LiveCounts before = LiveCounts::now();
    {
        auto callback = ndk::SharedRefBase::newShared<OvNfcClientCallback>();
        struct Case {
            const char* name;
            Outcome outcome;
            const char* answer;
        };
        const Case cases[] = {
                {"ro.build.version.sdk", kOk, "34"},
                {"ro.product.model", kOk, "Orvek host"},
                {"ro.unknown", serviceError(OvNfcClientCallback::kErrorNoSuchSystemProp), ""},
                {"", serviceError(OvNfcClientCallback::kErrorNoSuchSystemProp), ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The marker must survive a refused request, so an error that also writes an answer is
            // caught.
            std::vector<uint8_t> answer = {0xee};
            const Outcome outcome =
                    outcomeOf(callback->OvFetchSystemProp(nfc_sample::bytesOf(c.name), &answer));
            EXPECT_EQ(outcome, c.outcome) << describe(outcome);
            EXPECT_EQ(answer, c.outcome == kOk ? nfc_sample::bytesOf(c.answer)
                                               : std::vector<uint8_t>{0xee});
        }
        // One for each row: refused requests count as received too.
        EXPECT_EQ(callback->received(), 4u);
    }
    EXPECT_EQ(LiveCounts::now(), before);
}

}  // namespace
}  // namespace orvek::nfc_test
