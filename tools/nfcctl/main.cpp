// nfcctl: pokes a running service from the command line, for people and for scripts.
// `nfcctl --help` and `nfcctl COMMAND --help` describe the commands; results go to stdout
// (one JSON document with --json), complaints to stderr.
//
// Exit codes: 0 done; 1 the service refused the call or the call failed on the way;
// 2 usage error (unknown command or option, bad arguments, malformed hex, invalid instance
// name); 3 no such service, or the binder directory is unusable; 4 a call did not answer
// within --timeout.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/service_names.h>
#include <ndk/binder_auto_utils.h>
#include <ndk/binder_parcel_utils.h>

#include "Bounded.h"
#include "Console.h"
#include "ControlCommands.h"
#include "Hex.h"
#include "HostDiagnostics.h"
#include "Instance.h"
#include "OvNfcClientCallback.h"
#include "RunBounded.h"
#include "ServiceDirectory.h"
#include "ShellCommand.h"
#include "StatusText.h"

namespace {

namespace sample = orvek::nfc_sample;
using aidl::vendor::orvek::hardware::nfc::IOvNfc;
using nlohmann::json;
using orvek::nfc_sample::complain;
using orvek::nfc_sample::kDefaultInstance;
using orvek::nfc_sample::say;

constexpr long kDefaultWaitMs = 1000;
constexpr long kMaxWaitMs = 600000;
constexpr long kDefaultTimeoutMs = 5000;
constexpr long kMaxTimeoutMs = 600000;
// list asks each service with this bound at most (or --timeout when smaller), so a stopped
// service costs the list no more than this.
constexpr long kListProbeMs = 500;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoService = 3;
constexpr int kExitTimeout = 4;

// The platform's interface query ('_NTF'): the reply is the owner's descriptor. It carries
// no interface token, so it reaches a service of any interface.
constexpr transaction_code_t kInterfaceTransaction = (static_cast<transaction_code_t>('_') << 24) |
                                                     (static_cast<transaction_code_t>('N') << 16) |
                                                     (static_cast<transaction_code_t>('T') << 8) |
                                                     static_cast<transaction_code_t>('F');

struct Options {
    std::string instance = kDefaultInstance;
    long waitMs = kDefaultWaitMs;
    long timeoutMs = kDefaultTimeoutMs;
    bool json = false;
};

// Set once the command line is read; read by every command.
Options gOptions;
// A call was left running on its thread: the process must end without static destructors.
bool gAbandoned = false;

// Ends the process with `code`. With --json the document is printed first; `error` goes
// to stderr as well.
[[noreturn]] void finish(int code, json document, const std::string& error = "") {
    if (!error.empty()) complain(error);
    if (gOptions.json) {
        if (!error.empty()) document["error"] = error;
        document["exit_code"] = code;
        std::printf("%s\n", document.dump(2).c_str());
    }
    std::fflush(nullptr);
    if (gAbandoned) std::quick_exit(code);
    std::exit(code);
}

[[noreturn]] void fail(int code, const std::string& error) { finish(code, json::object(), error); }

// Runs `call` within --timeout; a call that does not answer in time ends the process with
// exit code 4. Everything `call` refers to stays in place, since the process ends right
// there without unwinding.
void withinTimeout(const std::string& what, const std::function<void()>& call) {
    if (sample::BoundedWorker::instance().run(std::chrono::milliseconds(gOptions.timeoutMs),
                                              call)) {
        return;
    }
    gAbandoned = true;
    fail(kExitTimeout, what + " did not answer within " + std::to_string(gOptions.timeoutMs) +
                               " ms (--timeout); is the service stopped or hung?");
}

bool parseNumber(const std::string& text, long min, long max, long* out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

[[noreturn]] void callFailed(const std::string& call, const ndk::OwnedAStatus& status) {
    fail(kExitFailed, call + " failed: " + sample::describeStatus(status.rawHandle()));
}

void check(const std::string& call, const ndk::OwnedAStatus& status) {
    if (!AStatus_isOk(status.rawHandle())) callFailed(call, status);
}

// The service's binder, found within --wait-ms; the lookup of a stopped service is bounded
// by --timeout on top.
ndk::SpAIBinder findService() {
    const std::string& instance = gOptions.instance;
    if (sample::lookupHopeless(instance)) {
        fail(kExitNoService, sample::lookupProblem(instance, gOptions.waitMs));
    }
    auto found = std::make_shared<ndk::SpAIBinder>();
    const long bound = gOptions.waitMs + gOptions.timeoutMs;
    const bool answered = sample::BoundedWorker::instance().run(
            std::chrono::milliseconds(bound), [found, instance, waitMs = gOptions.waitMs] {
                const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
                while (true) {
                    *found = ndk::SpAIBinder(AServiceManager_checkService(instance.c_str()));
                    if (found->rawHandle() != nullptr ||
                        std::chrono::steady_clock::now() >= deadline) {
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    if (!answered) {
        gAbandoned = true;
        fail(kExitTimeout, "the lookup of \"" + instance + "\" did not answer within " +
                                   std::to_string(bound) +
                                   " ms (--wait-ms and --timeout); is the service stopped?");
    }
    if (found->rawHandle() == nullptr) {
        fail(kExitNoService, sample::lookupProblem(instance, gOptions.waitMs) +
                                     "; 'nfcctl list' shows what is published");
    }
    return *found;
}

std::shared_ptr<IOvNfc> findNfc(ndk::SpAIBinder* binder) {
    *binder = findService();
    std::shared_ptr<IOvNfc> service;
    withinTimeout("the interface query of \"" + gOptions.instance + "\"",
                  [&] { service = IOvNfc::fromBinder(*binder); });
    if (!service)
        fail(kExitFailed, "\"" + gOptions.instance + "\" is not an " + IOvNfc::descriptor);
    return service;
}

// The descriptor of any binder, through the interface query; nullopt when it failed.
std::optional<std::string> descriptorOf(AIBinder* binder) {
    // Not prepareTransaction: the binder has no class yet, and the query needs no token.
    AParcel* in = AParcel_create();
    if (in == nullptr) return std::nullopt;
    AParcel* out = nullptr;
    if (AIBinder_transact(binder, kInterfaceTransaction, &in, &out, 0) != STATUS_OK) {
        return std::nullopt;
    }
    std::string descriptor;
    const binder_status_t status = ndk::AParcel_readValue(out, &descriptor);
    AParcel_delete(out);
    if (status != STATUS_OK) return std::nullopt;
    return descriptor;
}

// ---- list ----

struct Probe {
    bool answered = false;
    int pid = -1;
    std::string descriptor;
};

[[noreturn]] void commandList() {
    std::string error;
    std::optional<std::vector<std::string>> names = sample::listPublishedServices(&error);
    if (!names) fail(kExitNoService, error);
    const long bound = std::min(kListProbeMs, gOptions.timeoutMs);
    json services = json::array();
    for (const std::string& name : *names) {
        // Heap-held: a probe that does not answer in time still writes into it later.
        auto probe = std::make_shared<Probe>();
        const bool finished = sample::runBounded(
                std::chrono::milliseconds(bound),
                [probe, name] {
                    ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
                    if (binder.rawHandle() == nullptr) return;
                    std::optional<std::string> descriptor = descriptorOf(binder.rawHandle());
                    if (!descriptor) return;
                    probe->pid = ABinderHost_ownerPid(binder.rawHandle());
                    probe->descriptor = *descriptor;
                    probe->answered = true;
                },
                &gAbandoned);
        // An unfinished probe may still write into its own: it is not read.
        const Probe seen = finished ? *probe : Probe{};
        json entry = {{"instance", name}, {"answered", seen.answered}};
        entry["descriptor"] = seen.answered ? json(seen.descriptor) : json(nullptr);
        entry["pid"] = seen.answered ? json(seen.pid) : json(nullptr);
        services.push_back(entry);
        if (!gOptions.json) {
            // The name last, so that a script may take the rest of the line after the
            // third field.
            char line[64];
            std::snprintf(line, sizeof line, "%-13s pid %-7s ",
                          seen.answered ? "answering" : "not answering",
                          seen.answered ? std::to_string(seen.pid).c_str() : "-");
            say(line + (seen.answered ? seen.descriptor : std::string("-")) + "  " + name);
        }
    }
    finish(kExitOk, {{"directory", ABinderHost_serviceDirectory()}, {"services", services}});
}

// ---- the commands that call one service ----

// The bytes a file descriptor received, read back from its start.
std::string contentsOf(FILE* file) {
    std::string text;
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

FILE* scratchFile() {
    FILE* file = std::tmpfile();
    if (file == nullptr) fail(kExitFailed, "cannot make a temporary file for the output");
    return file;
}

[[noreturn]] void commandDump(const std::vector<std::string>& sections) {
    ndk::SpAIBinder binder = findService();
    std::vector<const char*> argv;
    for (const std::string& s : sections) argv.push_back(s.c_str());
    // With --json the output is gathered first; otherwise it goes straight to stdout.
    FILE* gathered = gOptions.json ? scratchFile() : nullptr;
    const int fd = gathered != nullptr ? fileno(gathered) : STDOUT_FILENO;
    std::fflush(stdout);
    binder_status_t status = STATUS_OK;
    withinTimeout("the dump of \"" + gOptions.instance + "\"", [&] {
        status = AIBinder_dump(binder.rawHandle(), fd, argv.data(),
                               static_cast<uint32_t>(argv.size()));
    });
    json document = {{"instance", gOptions.instance}, {"status", status}};
    if (gathered != nullptr) document["output"] = contentsOf(gathered);
    if (status != STATUS_OK) {
        finish(kExitFailed, document, "dump failed: " + sample::statusCodeName(status));
    }
    finish(kExitOk, document);
}

[[noreturn]] void commandShell(const std::vector<std::string>& args) {
    ndk::SpAIBinder binder = findService();
    FILE* out = gOptions.json ? scratchFile() : nullptr;
    FILE* err = gOptions.json ? scratchFile() : nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    binder_status_t status = STATUS_OK;
    withinTimeout("the shell command of \"" + gOptions.instance + "\"", [&] {
        status = sample::runShellCommand(binder.rawHandle(), STDIN_FILENO,
                                         out != nullptr ? fileno(out) : STDOUT_FILENO,
                                         err != nullptr ? fileno(err) : STDERR_FILENO, args);
    });
    json document = {{"instance", gOptions.instance}, {"status", status}};
    if (out != nullptr) {
        document["stdout"] = contentsOf(out);
        document["stderr"] = contentsOf(err);
    }
    if (status == STATUS_INVALID_OPERATION) {
        finish(kExitFailed, document, "\"" + gOptions.instance + "\" has no shell command");
    }
    if (status != STATUS_OK) {
        finish(kExitFailed, document, "shell command failed: " + sample::statusCodeName(status));
    }
    finish(kExitOk, document);
}

[[noreturn]] void commandCtl(const std::string& commandText, const std::string& hex) {
    long command = 0;
    if (std::optional<int32_t> named = sample::controlCommandFromName(commandText)) {
        command = *named;
    } else if (!parseNumber(commandText, INT32_MIN, INT32_MAX, &command)) {
        fail(kExitUsage, "ctl: \"" + commandText + "\" is neither a number nor a command name");
    }
    std::vector<uint8_t> payload;
    std::string error;
    if (!hex.empty() && !sample::parseHex(hex, &payload, &error)) fail(kExitUsage, "ctl: " + error);
    ndk::SpAIBinder binder;
    std::shared_ptr<IOvNfc> service = findNfc(&binder);
    std::vector<uint8_t> answer;
    ndk::OwnedAStatus status;
    withinTimeout("halNfcCtl", [&] {
        status = service->halNfcCtl(static_cast<int32_t>(command), payload, &answer);
    });
    check("halNfcCtl", status);
    const std::string text = answer.empty() ? "" : sample::formatHex(answer);
    if (!gOptions.json) say(text);
    finish(kExitOk, {{"command", command}, {"answer", text}});
}

// The listener's wake-ups: a callback arrived, a stop signal came, or the service died.
// Lives for the whole process, since the signal thread and the death recipient refer to it.
struct ListenState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;  // guarded by mutex
    bool stop = false;                  // guarded by mutex
    bool serviceDied = false;           // guarded by mutex
};

ListenState& listenState() {
    static ListenState* const state = new ListenState;
    return *state;
}

void onServiceDied(void* /*cookie*/) {
    ListenState& state = listenState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.serviceDied = true;
    }
    state.changed.notify_all();
}

[[noreturn]] void commandListen(long count, const sigset_t& stopSignals) {
    ndk::SpAIBinder binder;
    std::shared_ptr<IOvNfc> service = findNfc(&binder);
    ListenState& state = listenState();
    std::thread([stopSignals] {
        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        ListenState& s = listenState();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.stop = true;
        }
        s.changed.notify_all();
    }).detach();

    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onServiceDied);
    AIBinder_linkToDeath(binder.rawHandle(), recipient, nullptr);
    auto callback =
            ndk::SharedRefBase::newShared<sample::OvNfcClientCallback>([](const std::string& line) {
                if (!gOptions.json) say(line);
                ListenState& s = listenState();
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.received.push_back(line);
                }
                s.changed.notify_all();
            });
    ndk::OwnedAStatus status;
    withinTimeout("registerCallback", [&] { status = service->registerCallback(callback); });
    check("registerCallback", status);
    complain("listening; Ctrl-C stops");
    bool died = false;
    std::vector<std::string> received;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.changed.wait(lock, [&] {
            return state.stop || state.serviceDied ||
                   (count > 0 && state.received.size() >= static_cast<size_t>(count));
        });
        died = state.serviceDied;
        received = state.received;
    }
    json document = {{"instance", gOptions.instance}, {"received", received}};
    if (died) finish(kExitFailed, document, "the service died");
    ndk::OwnedAStatus unregistered;
    withinTimeout("unregisterCallback", [&] { unregistered = service->unregisterCallback(); });
    AIBinder_unlinkToDeath(binder.rawHandle(), recipient, nullptr);
    AIBinder_DeathRecipient_delete(recipient);
    check("unregisterCallback", unregistered);
    finish(kExitOk, document);
}

// A call on the IOvNfc proxy answering one string (or number), printed alone.
template <typename Value>
[[noreturn]] void simpleCall(const std::string& name, const std::string& key,
                             const std::function<ndk::OwnedAStatus(IOvNfc&, Value*)>& call,
                             json document) {
    ndk::SpAIBinder binder;
    std::shared_ptr<IOvNfc> service = findNfc(&binder);
    Value value{};
    ndk::OwnedAStatus status;
    withinTimeout(name, [&] { status = call(*service, &value); });
    check(name, status);
    document[key] = value;
    if (!gOptions.json) {
        if constexpr (std::is_same_v<Value, std::string>) {
            say(value);
        } else {
            say(std::to_string(value));
        }
    }
    finish(kExitOk, document);
}

// What each command takes, for a command line that gave it something else.
const char* argumentsOf(const std::string& command) {
    if (command == "ctl") return "CMD and optional HEX";
    if (command == "get-prop") return "KEY";
    if (command == "set-prop") return "KEY VALUE";
    if (command == "capability") return "QUERY";
    if (command == "listen") return "only --count N";
    if (command == "dump") return "SECTION...";
    return "no arguments";
}

// CLI11 said no: one line in nfcctl's words, and the hint.
[[noreturn]] void usageFailure(const CLI::App& app, const CLI::ParseError& error) {
    std::string message = error.what();
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string command = chosen.empty() ? "" : chosen.front()->get_name();
    struct Range {
        const char* option;
        const char* text;
    };
    for (const Range& r : {Range{"--wait-ms", "--wait-ms takes a number from 0 to 600000"},
                           Range{"--timeout", "--timeout takes a number from 1 to 600000"},
                           Range{"--count", "listen: --count takes a number from 1 to 1000000"}}) {
        if (message.find(r.option) != std::string::npos &&
            (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr ||
             dynamic_cast<const CLI::ConversionError*>(&error) != nullptr)) {
            complain(r.text);
            fail(kExitUsage, "try 'nfcctl --help' or 'nfcctl COMMAND --help'");
        }
    }
    const std::vector<std::string> rest = app.remaining();
    for (const CLI::App* sub : chosen) {
        for (const std::string& extra : sub->remaining()) {
            if (!extra.empty() && extra[0] == '-') {
                complain("unknown option \"" + extra + "\"");
                fail(kExitUsage, "try 'nfcctl --help' or 'nfcctl COMMAND --help'");
            }
        }
    }
    if (!rest.empty() && rest.front()[0] == '-') {
        complain("unknown option \"" + rest.front() + "\"");
        fail(kExitUsage, "try 'nfcctl --help' or 'nfcctl COMMAND --help'");
    }
    if (!command.empty() && (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                             dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
                             dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr)) {
        complain(command + " takes " + argumentsOf(command));
        fail(kExitUsage, "try 'nfcctl " + command + " --help'");
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = app.remaining();
        const std::string first = extras.empty() ? "" : extras.front();
        if (app.get_subcommands().empty() && !first.empty() && first[0] != '-') {
            message = "unknown command \"" + first + "\"";
        } else if (!first.empty() && first[0] == '-') {
            message = "unknown option \"" + first + "\"";
        }
    } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
               app.get_subcommands().empty()) {
        const std::vector<std::string> extras = app.remaining();
        if (extras.empty()) {
            message = "no command given";
        } else if (extras.front()[0] == '-') {
            message = "unknown option \"" + extras.front() + "\"";
        } else {
            message = "unknown command \"" + extras.front() + "\"";
        }
    }
    complain(message);
    fail(kExitUsage, "try 'nfcctl --help' or 'nfcctl COMMAND --help'");
}

}  // namespace

int main(int argc, char** argv) {
    sample::setConsoleProgram("nfcctl", false);
    CLI::App app{
            "usage: nfcctl [--instance NAME] [--wait-ms MS] [--timeout MS] [--json] COMMAND "
            "[ARGS...]\n\nTalks to a running service (default instance " +
                    std::string(kDefaultInstance) +
                    "). Results on stdout, complaints on stderr.\n"
                    "Exit codes: 0 done, 1 the call failed, 2 usage error, 3 no such service or an "
                    "unusable binder directory, 4 a call did not answer within --timeout.",
            "nfcctl"};
    app.add_option("--instance", gOptions.instance, "service instance")->capture_default_str();
    app.add_option("--wait-ms", gOptions.waitMs, "how long to wait for the service to appear")
            ->check(CLI::Range(0L, kMaxWaitMs))
            ->capture_default_str();
    app.add_option("--timeout", gOptions.timeoutMs,
                   "how long each call may take before nfcctl gives up (exit 4)")
            ->check(CLI::Range(1L, kMaxTimeoutMs))
            ->capture_default_str();
    app.add_flag("--json", gOptions.json, "one JSON document on stdout");
    app.require_subcommand(1);
    app.fallthrough();

    auto* list = app.add_subcommand(
            "list",
            "the published services: whether each answered, its pid, its descriptor "
            "and its instance");
    auto* version = app.add_subcommand("version", "the service's interface version (IOvNfc)");
    auto* hash = app.add_subcommand("hash", "the service's interface hash (IOvNfc)");
    std::string ctlCommand, ctlHex;
    auto* ctl = app.add_subcommand("ctl", "halNfcCtl (IOvNfc)");
    ctl->add_option("CMD", ctlCommand,
                    "a number (12, 0x0c) or a name: ECHO, GET_FIRMWARE, SET_POWER_MODE, "
                    "SEND_TO_CLIENT, FETCH_SYSTEM_PROP, RF_FIELD, INJECT_ERROR")
            ->required();
    ctl->add_option("HEX", ctlHex,
                    "the payload: \"deadbeef\", \"de:ad:be:ef\" or \"0xde ad\" (none: empty)");
    std::string key, value, query;
    auto* getProp = app.add_subcommand("get-prop", "getVendorProp (IOvNfc)");
    getProp->add_option("KEY", key, "property key")->required();
    auto* setProp = app.add_subcommand("set-prop", "setVendorProp (IOvNfc)");
    setProp->add_option("KEY", key, "property key")->required();
    setProp->add_option("VALUE", value, "property value")->required();
    auto* capability = app.add_subcommand("capability", "getNfcChipCapability (IOvNfc)");
    capability->add_option("QUERY", query, "capability name")->required();
    std::vector<std::string> sections;
    auto* dump = app.add_subcommand("dump", "the service's dump (any service)");
    dump->add_option("SECTION", sections, "what to dump (the service's choice)");
    auto* shell = app.add_subcommand(
            "shell",
            "the service's shell command (any service); arguments go to the service "
            "as they are, none asks for its own help; put -- before arguments that "
            "start with -");
    shell->prefix_command();
    long count = 0;
    auto* listen = app.add_subcommand(
            "listen",
            "register a callback (IOvNfc) and print what the service sends until "
            "SIGINT or SIGTERM, or until --count callbacks");
    listen->add_option("--count", count, "stop after this many callbacks")
            ->check(CLI::Range(1L, 1000000L));
    for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();
    // Everything after "shell" is the service's, options included.
    shell->fallthrough(false);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help("", CLI::AppFormatMode::Normal).c_str());
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::printf("%s", app.help("", CLI::AppFormatMode::All).c_str());
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        // A subcommand's --help comes as CallForHelp from that subcommand.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            for (CLI::App* sub : app.get_subcommands()) {
                std::printf("%s", sub->help().c_str());
                return kExitOk;
            }
            std::printf("%s", app.help().c_str());
            return kExitOk;
        }
        usageFailure(app, error);
    }

    if (*list) commandList();
    std::string why;
    if (!sample::validInstanceName(gOptions.instance, &why)) {
        fail(kExitUsage, "invalid instance name \"" + gOptions.instance + "\": " + why);
    }
    // Blocked before any thread starts, so that only listen's own thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (*listen) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Callbacks (listen) and the nested calls of some control commands arrive on these.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    const json named = {{"instance", gOptions.instance}};
    if (*version) {
        simpleCall<int32_t>(
                "getInterfaceVersion", "version",
                [](IOvNfc& s, int32_t* v) { return s.getInterfaceVersion(v); }, named);
    }
    if (*hash) {
        simpleCall<std::string>(
                "getInterfaceHash", "hash",
                [](IOvNfc& s, std::string* v) { return s.getInterfaceHash(v); }, named);
    }
    if (*getProp) {
        simpleCall<std::string>("getVendorProp", "value",
                                [&](IOvNfc& s, std::string* v) { return s.getVendorProp(key, v); },
                                {{"instance", gOptions.instance}, {"key", key}});
    }
    if (*capability) {
        simpleCall<std::string>(
                "getNfcChipCapability", "answer",
                [&](IOvNfc& s, std::string* v) { return s.getNfcChipCapability(query, v); },
                {{"instance", gOptions.instance}, {"query", query}});
    }
    if (*setProp) {
        ndk::SpAIBinder binder;
        std::shared_ptr<IOvNfc> service = findNfc(&binder);
        bool stored = false;
        ndk::OwnedAStatus status;
        withinTimeout("setVendorProp",
                      [&] { status = service->setVendorProp(key, value, &stored); });
        check("setVendorProp", status);
        const json document = {{"instance", gOptions.instance}, {"key", key}, {"stored", stored}};
        if (!stored) {
            finish(kExitFailed, document, "the service did not store \"" + key + "\" (read-only?)");
        }
        if (!gOptions.json) say("stored");
        finish(kExitOk, document);
    }
    if (*ctl) commandCtl(ctlCommand, ctlHex);
    if (*dump) commandDump(sections);
    if (*shell) commandShell(shell->remaining());
    if (*listen) commandListen(count, stopSignals);
    fail(kExitUsage, "no command given");
}
