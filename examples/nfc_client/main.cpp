// nfc_client: the sample NFC client. Finds the vendor NFC service, registers its callback,
// calls every IOvNfc method, prints what it got and what the service sent back, then
// unregisters.
//
// Every answer is checked against what the sample service documents (examples/README.md);
// the first wrong one stops the exchange, named on stderr.
//
// Exit codes: 0 every call answered as expected; 1 a call failed or answered wrongly;
// 2 usage error; 3 the service was not found within the wait.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

#include "CommandLine.h"
#include "Console.h"
#include "ControlCommands.h"
#include "Hex.h"
#include "HostDiagnostics.h"
#include "Instance.h"
#include "NfcText.h"
#include "OvNfcClientCallback.h"
#include "StatusText.h"

namespace {

using aidl::vendor::orvek::hardware::nfc::IOvNfc;
namespace sample = orvek::nfc_sample;
using orvek::nfc_sample::complain;
using orvek::nfc_sample::describeStatus;
using orvek::nfc_sample::formatBytes;
using orvek::nfc_sample::formatHex;
using orvek::nfc_sample::kDefaultInstance;
using orvek::nfc_sample::OvNfcClientCallback;
using orvek::nfc_sample::say;

constexpr long kDefaultWaitMs = 5000;
constexpr long kMaxWaitMs = 600000;

constexpr int kExitOk = 0;
constexpr int kExitCallFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoService = 3;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: nfc_client [--instance NAME] [--wait-ms MS]\n"
                 "\n"
                 "Finds the vendor NFC service, registers a callback, calls every IOvNfc\n"
                 "method and prints what it got, then unregisters.\n"
                 "\n"
                 "  --instance NAME  service instance (default %s)\n"
                 "  --wait-ms MS     how long to wait for the service, 0 to %ld\n"
                 "                   (default %ld)\n"
                 "  --help           this text\n"
                 "\n"
                 "Exit codes: 0 every answer as documented, 1 a call failed or answered\n"
                 "wrongly, 2 usage error, 3 service not found.\n",
                 kDefaultInstance, kMaxWaitMs, kDefaultWaitMs);
}

// Looks the service up until it appears or the wait runs out. The registry's own wait has
// no bound, so the bound is kept here by asking again every few milliseconds.
ndk::SpAIBinder findService(const std::string& instance, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
        if (binder.rawHandle() != nullptr) return binder;
        if (std::chrono::steady_clock::now() >= deadline || sample::lookupHopeless(instance)) {
            return ndk::SpAIBinder();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Holds the service and the callback for one exchange and runs it on the calling thread;
// each step prints one line, and the callbacks, arriving on binder threads during the
// step, print theirs above it.
class Session {
public:
    Session(std::shared_ptr<IOvNfc> service, std::shared_ptr<OvNfcClientCallback> callback)
        : service_(std::move(service)), callback_(std::move(callback)) {}

    bool run();

private:
    // Prints the outcome of a call that should succeed; false if it did not. `result`
    // describes the call's out-parameters and runs only after the call has returned OK.
    bool expectOk(const std::string& call, const ndk::OwnedAStatus& status,
                  const std::function<std::string()>& result) {
        if (AStatus_isOk(status.rawHandle())) {
            say(call + ": " + result());
            return true;
        }
        complain(call + " failed: " + describeStatus(status.rawHandle()));
        return false;
    }
    // Like expectOk, and then the answer must be `expected` (as printed).
    bool expectAnswer(const std::string& call, const ndk::OwnedAStatus& status,
                      const std::function<std::string()>& result, const std::string& expected) {
        if (!expectOk(call, status, result)) return false;
        const std::string got = result();
        if (got == expected) return true;
        complain("wrong answer from " + call + ": got " + got + ", expected " + expected);
        return false;
    }
    // Prints the outcome of a call that the service should refuse with `exception`.
    bool expectRefused(const std::string& call, const ndk::OwnedAStatus& status,
                       binder_exception_t exception) {
        if (!AStatus_isOk(status.rawHandle()) &&
            AStatus_getExceptionCode(status.rawHandle()) == exception) {
            say(call + ": refused as expected (" + describeStatus(status.rawHandle()) + ")");
            return true;
        }
        complain(call + " should have been refused, got: " + describeStatus(status.rawHandle()));
        return false;
    }

    bool getProp(const std::string& key, const std::string& expected) {
        std::string value;
        ndk::OwnedAStatus status = service_->getVendorProp(key, &value);
        return expectAnswer(
                "getVendorProp(\"" + key + "\")", status, [&] { return "\"" + value + "\""; },
                "\"" + expected + "\"");
    }

    bool setProp(const std::string& key, const std::string& value, bool expectStored) {
        bool stored = false;
        ndk::OwnedAStatus status = service_->setVendorProp(key, value, &stored);
        auto describe = [](bool s) { return std::string(s ? "stored" : "not stored (read-only)"); };
        return expectAnswer(
                "setVendorProp(\"" + key + "\", \"" + value + "\")", status,
                [&] { return describe(stored); }, describe(expectStored));
    }

    bool capability(const std::string& query, const std::string& expected) {
        std::string answer;
        ndk::OwnedAStatus status = service_->getNfcChipCapability(query, &answer);
        return expectAnswer(
                "getNfcChipCapability(\"" + query + "\")", status,
                [&] { return "\"" + answer + "\""; }, "\"" + expected + "\"");
    }

    // `expected` is the answer as printed; null accepts any answer (and *answer gets it).
    bool control(int32_t command, const std::vector<uint8_t>& payload, bool textAnswer,
                 const std::optional<std::vector<uint8_t>>& expected,
                 std::vector<uint8_t>* answerOut = nullptr) {
        const char* name = sample::controlCommandName(command);
        std::vector<uint8_t> answer;
        ndk::OwnedAStatus status = service_->halNfcCtl(command, payload, &answer);
        auto print = [&](const std::vector<uint8_t>& bytes) {
            return textAnswer ? formatBytes(bytes) : formatHex(bytes);
        };
        const std::string call = std::string("halNfcCtl(") + name + ", " +
                                 (textAnswer ? formatBytes(payload) : formatHex(payload)) + ")";
        if (answerOut != nullptr) *answerOut = answer;
        if (!expected) return expectOk(call, status, [&] { return print(answer); });
        return expectAnswer(
                call, status, [&] { return print(answer); }, print(*expected));
    }

    std::shared_ptr<IOvNfc> service_;
    std::shared_ptr<OvNfcClientCallback> callback_;
};

bool Session::run() {
    int32_t version = 0;
    std::string hash;
    ndk::OwnedAStatus status = service_->getInterfaceVersion(&version);
    if (!expectOk("getInterfaceVersion", status, [&] { return std::to_string(version); })) {
        return false;
    }
    status = service_->getInterfaceHash(&hash);
    if (!expectOk("getInterfaceHash", status, [&] { return hash; })) return false;
    if (version != IOvNfc::version) {
        say("note: the service runs interface version " + std::to_string(version) +
            ", this client was built with " + std::to_string(IOvNfc::version));
    } else if (hash != IOvNfc::hash) {
        complain("wrong answer from getInterfaceHash: got " + hash + ", expected " + IOvNfc::hash +
                 " (version " + std::to_string(version) + ")");
        return false;
    }

    // The service answers with the controller's state before registerCallback returns, so
    // that event is printed above the call's own line.
    status = service_->registerCallback(callback_);
    if (!expectOk("registerCallback", status, [] { return std::string("ok"); })) return false;
    bool good = [&] {
        if (!getProp("ro.vendor.nfc.chip", "OV-N7")) return false;
        if (!setProp("persist.vendor.nfc.rf_power", "high", true)) return false;
        if (!getProp("persist.vendor.nfc.rf_power", "high")) return false;
        if (!setProp("ro.vendor.nfc.chip", "OV-X", false)) return false;
        if (!getProp("ro.vendor.nfc.chip", "OV-N7")) return false;
        std::string value;
        if (!expectRefused("getVendorProp(\"vendor.nfc.missing\")",
                           service_->getVendorProp("vendor.nfc.missing", &value),
                           EX_SERVICE_SPECIFIC)) {
            return false;
        }
        if (!capability("technologies", "NFC-A,NFC-B,NFC-F,NFC-V") ||
            !capability("max_transceive", "261")) {
            return false;
        }
        const std::vector<uint8_t> echo = {0x01, 0x02, 0x03};
        if (!control(sample::kCommandEcho, echo, false, echo)) return false;
        if (!control(sample::kCommandGetFirmware, {}, false,
                     std::vector<uint8_t>{0x02, 0x07, 0x01})) {
            return false;
        }
        // The previous mode depends on what earlier clients did; any mode is right once,
        // and asking for the same mode again must then answer it.
        std::vector<uint8_t> previous;
        if (!control(sample::kCommandSetPowerMode, {0x02}, false, std::nullopt, &previous)) {
            return false;
        }
        if (previous.size() != 1 || previous[0] > 2) {
            complain("wrong answer from halNfcCtl(SET_POWER_MODE, 02): got " + formatHex(previous) +
                     ", expected one mode byte 00, 01 or 02");
            return false;
        }
        if (!control(sample::kCommandSetPowerMode, {0x02}, false, std::vector<uint8_t>{0x02})) {
            return false;
        }
        if (!control(sample::kCommandRfField, {0x01}, false, std::vector<uint8_t>{})) return false;
        if (!control(sample::kCommandSendToClient, {0xde, 0xad, 0xbe, 0xef}, false,
                     std::vector<uint8_t>{})) {
            return false;
        }
        // The service asks this client's callback, which answers from its own table.
        if (!control(sample::kCommandFetchSystemProp, sample::bytesOf("ro.build.version.sdk"), true,
                     sample::bytesOf("34"))) {
            return false;
        }
        std::vector<uint8_t> ignored;
        return expectRefused("halNfcCtl(0x7f, (empty))", service_->halNfcCtl(0x7f, {}, &ignored),
                             EX_UNSUPPORTED_OPERATION);
    }();

    status = service_->unregisterCallback();
    good = expectOk("unregisterCallback", status, [] { return std::string("ok"); }) && good;

    const auto events = callback_->events();
    const auto data = callback_->data();
    const auto props = callback_->fetchedProps();
    say("received: " + std::to_string(events.size()) + " events, " + std::to_string(data.size()) +
        " data packets, " + std::to_string(props.size()) + " system property requests");
    return good;
}

int run(int argc, char** argv) {
    sample::setConsoleProgram("nfc_client", false);
    std::string instance = kDefaultInstance;
    long waitMs = kDefaultWaitMs;
    sample::CommandLine commandLine("nfc_client");
    commandLine.addText("--instance", &instance);
    commandLine.addNumber("--wait-ms", &waitMs, 0, kMaxWaitMs);
    switch (commandLine.parse(argc, argv)) {
        case sample::CommandLine::Outcome::kRun:
            break;
        case sample::CommandLine::Outcome::kHelp:
            usage(stdout);
            return kExitOk;
        case sample::CommandLine::Outcome::kRefused:
            complain(commandLine.problem());
            if (commandLine.usageHelps()) usage(stderr);
            return kExitUsage;
    }
    if (instance.empty()) {
        complain("--instance must not be empty");
        return kExitUsage;
    }

    // Callbacks from the service arrive on these threads, also while the main thread waits
    // in a call (the service's events during registerCallback).
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    const std::string where = sample::directoryNote();
    say("nfc_client: looking for " + instance + " (waiting up to " + std::to_string(waitMs) +
        " ms" + (where.empty() ? "" : ", " + where) + ")");
    ndk::SpAIBinder binder = findService(instance, std::chrono::milliseconds(waitMs));
    if (binder.rawHandle() == nullptr) {
        complain(sample::lookupProblem(instance, waitMs) +
                 "; is nfc_service running (with the same BINDER_HOST_DIR)?");
        return kExitNoService;
    }
    std::shared_ptr<IOvNfc> service = IOvNfc::fromBinder(binder);
    if (!service) {
        complain(instance + " is not an " + IOvNfc::descriptor);
        return kExitCallFailed;
    }
    say(std::string("nfc_client: connected to ") + instance +
        (service->isRemote() ? " (remote)" : " (local)"));

    auto callback = ndk::SharedRefBase::newShared<OvNfcClientCallback>(
            [](const std::string& line) { say("  <- " + line); });
    const bool good = Session(service, callback).run();
    say(good ? "nfc_client: done, every answer as documented"
             : "nfc_client: stopped at the first failed call or wrong answer");
    return good ? kExitOk : kExitCallFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the client meets may end it other than with one of its exit codes: an exception
    // (CLI11's, or memory running out) ends it as a failed call does.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        sample::complain(std::string("internal error: ") + e.what());
    } catch (...) {
        sample::complain("internal error");
    }
    return kExitCallFailed;
}
