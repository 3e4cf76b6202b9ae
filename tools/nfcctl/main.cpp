// nfcctl: pokes a running service from the command line, for people and for scripts.
// `nfcctl --help` and `nfcctl COMMAND --help` describe the commands; results go to stdout
// (with --json one JSON document of the same shape for every command, or for listen and trace one
// JSON object per line, for replay one per difference and then the document), complaints to
// stderr.
//
// Exit codes: 0 done; 1 the service refused the call or the call failed on the way (replay:
// a reply differed from the recorded one; trace --record: the trace cut a call); 2 usage
// error (unknown command or option, bad arguments, malformed hex, invalid instance name, a
// recording that cannot be used); 3 no such service, or the binder directory is unusable;
// 4 a call did not answer within --timeout.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/service_names.h>
#include <binder_host/trace_monitor.h>
#include <ndk/binder_auto_utils.h>
#include <ndk/binder_parcel_utils.h>

#include "Bounded.h"
#include "Console.h"
#include "ControlCommands.h"
#include "Description.h"
#include "HelpFormatter.h"
#include "Hex.h"
#include "HostDiagnostics.h"
#include "Instance.h"
#include "JsonText.h"
#include "MethodCall.h"
#include "MonitorCommand.h"
#include "NfcText.h"
#include "OvNfcClientCallback.h"
#include "ParcelCodec.h"
#include "Recording.h"
#include "Replay.h"
#include "ServiceDirectory.h"
#include "ShellCommand.h"
#include "StatusText.h"
#include "TraceCommand.h"

namespace {

namespace sample = orvek::nfc_sample;
using nlohmann::json;
using orvek::nfc_sample::complain;
using orvek::nfc_sample::kDefaultInstance;
using orvek::nfc_sample::say;
using orvek::nfcctl::jsonHex;
using orvek::nfcctl::printable;

// How long findService keeps looking for a service that is not there yet; 0 is allowed and means a
// single lookup.
constexpr long kDefaultWaitMs = 1000;
// Both upper bounds, and the lower ones given to CLI::Range in main, are spelled out again in the
// messages of usageFailure, so a change here needs the same change there.
constexpr long kMaxWaitMs = 600000;
constexpr long kDefaultTimeoutMs = 5000;
constexpr long kMaxTimeoutMs = 600000;
// list asks each service with this bound at most (or --timeout when smaller), so a stopped
// service costs the list no more than this.
constexpr long kListProbeMs = 500;

// Scripts tell the outcomes apart by these numbers, and the help text in main lists them too, so a
// new or changed code has to be added there as well.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoService = 3;
constexpr int kExitTimeout = 4;

constexpr const char kUsageHint[] = "try 'nfcctl --help' or 'nfcctl COMMAND --help'";

// The platform's interface query ('_NTF'): the reply is the owner's descriptor. It carries
// no interface token, so it reaches a service of any interface.
constexpr transaction_code_t kInterfaceTransaction = (static_cast<transaction_code_t>('_') << 24) |
                                                     (static_cast<transaction_code_t>('N') << 16) |
                                                     (static_cast<transaction_code_t>('T') << 8) |
                                                     static_cast<transaction_code_t>('F');

struct Options {
    // CLI11 is bound to these fields in main and writes straight into them; the initial values are
    // also the defaults that the help text prints.
    std::string instance = kDefaultInstance;
    long waitMs = kDefaultWaitMs;
    long timeoutMs = kDefaultTimeoutMs;
    bool json = false;
};

// Set once the command line is read; read by every command.
Options gOptions;
// A call was left running on its thread: the process must end without static destructors.
bool gAbandoned = false;
// The --json answer as it grows: the command, the instance, the method, the arguments, the
// result; finish adds exit_code and error. Main thread only.
json gDocument = json::object();
// listen --json: one object per line, the last one this document.
bool gStreaming = false;
// The command whose callback reports arrive ("listen" or "call"), for the binder threads
// that print them; set before the callback is handed out.
std::atomic<const char*> gCallbackCommand{"listen"};

// Starts the answer of one command. `method` is what it calls on the service (null: none).
void begin(const std::string& command, const char* method, json arguments) {
    gDocument = {{"command", command},
                 {"instance", gOptions.instance},
                 {"method", method != nullptr ? json(method) : json(nullptr)},
                 {"arguments", std::move(arguments)},
                 {"result", nullptr}};
}

// The document as text. printable() keeps bytes that are not UTF-8 from making the dump
// fail; the dump's own replacement is the last line of defence.
std::string jsonText(const json& document, bool oneLine) {
    return printable(document).dump(oneLine ? -1 : 2, ' ', false, json::error_handler_t::replace);
}

// Ends the process with `code`, printing the --json document first with `members` added
// and `error` as its error. Says nothing on stderr.
[[noreturn]] void end(int code, const json& members, const std::string& error) {
    if (gOptions.json) {
        // A run that ended before its command began (a usage error) keeps the shape.
        for (const char* key : {"command", "method", "arguments", "result"}) {
            if (!gDocument.contains(key)) gDocument[key] = nullptr;
        }
        if (!gDocument.contains("instance")) gDocument["instance"] = gOptions.instance;
        for (const auto& [key, value] : members.items()) gDocument[key] = value;
        gDocument["error"] = error.empty() ? json(nullptr) : json(error);
        gDocument["exit_code"] = code;
        std::string text;
        try {
            text = jsonText(gDocument, gStreaming);
        } catch (const std::exception&) {
            text = json{{"exit_code", code}, {"error", "the answer could not be written as JSON"}}
                           .dump();
        }
        std::printf("%s\n", text.c_str());
    }
    std::fflush(nullptr);
    if (gAbandoned) std::quick_exit(code);
    std::exit(code);
}

// end, with `error` said on stderr as well.
[[noreturn]] void finish(int code, const json& members = json::object(),
                         const std::string& error = "") {
    if (!error.empty()) complain(error);
    end(code, members, error);
}

// With --json even a failure without results yields a document: starting from the empty object,
// finish adds `error` and `exit_code`.
[[noreturn]] void fail(int code, const std::string& error) { finish(code, json::object(), error); }

// A usage error: the reason, then where help is, each on its line; the JSON keeps both.
[[noreturn]] void usageError(const std::string& reason, const std::string& hint = kUsageHint) {
    complain(reason);
    complain(hint);
    end(kExitUsage, {{"hint", hint}}, reason + "; " + hint);
}

// A method's failure in JSON: the exception by name and number, the service-specific code
// or the transport's status, the message.
json statusJson(const AStatus* status) {
    const binder_exception_t ex = AStatus_getExceptionCode(status);
    const char* name = sample::exceptionName(ex);
    json out = {{"exception", name != nullptr ? json(name) : json(nullptr)},
                {"exception_code", ex},
                {"message", AStatus_getMessage(status)}};
    if (ex == EX_SERVICE_SPECIFIC)
        out["service_specific_error"] = AStatus_getServiceSpecificError(status);
    if (ex == EX_TRANSACTION_FAILED) {
        const char* statusName = sample::statusCodeSymbol(AStatus_getStatus(status));
        out["transaction_status"] = AStatus_getStatus(status);
        out["transaction_status_name"] = statusName != nullptr ? json(statusName) : json(nullptr);
    }
    return out;
}

// Runs `call` within --timeout; a call that does not answer in time ends the process with
// exit code 4. Everything `call` refers to stays in place, since the process ends right
// there without unwinding.
void withinTimeout(const std::string& what, const std::function<void()>& call) {
    // Going through the one worker keeps the calls of a command on one thread. Returning means
    // `call` ran to its end, so callers may read what it wrote through its references right
    // afterwards.
    if (sample::BoundedWorker::instance().run(std::chrono::milliseconds(gOptions.timeoutMs),
                                              call)) {
        return;
    }
    // Has to be set before fail, since finish reads it to choose how the process ends.
    gAbandoned = true;
    fail(kExitTimeout, what + " did not answer within " + std::to_string(gOptions.timeoutMs) +
                               " ms (--timeout); is the service stopped or hung?");
}

// Parses the whole of `text` as a number from `min` to `max`, both included; on false *out is left
// as it was. Base 0 takes the base from the prefix: "12" and "0x0c" both give 12, while "010" is
// octal and gives 8.
bool parseNumber(const std::string& text, long min, long max, long* out) {
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old value would make a
    // good number look bad.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    // An end still at the start means no digits were found, as with an empty text; an end before
    // the terminator means something follows the number, so "12x" is refused instead of being read
    // as 12.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

[[noreturn]] void callFailed(const std::string& call, const ndk::OwnedAStatus& status) {
    finish(kExitFailed, {{"failure", statusJson(status.rawHandle())}},
           call + " failed: " + sample::describeStatus(status.rawHandle()));
}

// Returns only when the status is ok, so the code after it may use the call's out values without
// testing again.
void check(const std::string& call, const ndk::OwnedAStatus& status) {
    if (!AStatus_isOk(status.rawHandle())) callFailed(call, status);
}

// The service's binder, found within --wait-ms (the lookup of a stopped service bounded by
// --timeout on top); null with the exit code and the reason when there is none.
ndk::SpAIBinder lookUp(int* code, std::string* problem) {
    const std::string& instance = gOptions.instance;
    if (sample::lookupHopeless(instance)) {
        *code = kExitNoService;
        *problem = sample::lookupProblem(instance, gOptions.waitMs);
        return {};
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
        *code = kExitTimeout;
        *problem = "the lookup of \"" + instance + "\" did not answer within " +
                   std::to_string(bound) + " ms (--wait-ms and --timeout); is the service stopped?";
        return {};
    }
    if (found->rawHandle() == nullptr) {
        *code = kExitNoService;
        *problem = sample::lookupProblem(instance, gOptions.waitMs) +
                   "; 'nfcctl list' shows what is published";
        return {};
    }
    return *found;
}

ndk::SpAIBinder findService() {
    int code = kExitOk;
    std::string problem;
    ndk::SpAIBinder binder = lookUp(&code, &problem);
    if (binder.rawHandle() == nullptr) fail(code, problem);
    return binder;
}

// The descriptor of any binder, through the interface query; nullopt when it failed.
std::optional<std::string> descriptorOf(AIBinder* binder) {
    // Not prepareTransaction: the binder has no class yet, and the query needs no token.
    AParcel* in = AParcel_create();
    // AIBinder_transact takes over `in` whether or not it succeeds, so none of the paths below
    // delete it; the reply in `out` is this function's to delete.
    if (in == nullptr) return std::nullopt;
    AParcel* out = nullptr;
    if (AIBinder_transact(binder, kInterfaceTransaction, &in, &out, 0) != STATUS_OK) {
        return std::nullopt;
    }
    std::string descriptor;
    // The status is kept so that the reply can be deleted before the failure is looked at, which
    // leaves one place for the cleanup.
    const binder_status_t status = ndk::AParcel_readValue(out, &descriptor);
    AParcel_delete(out);
    if (status != STATUS_OK) return std::nullopt;
    return descriptor;
}

// A text answer for people: "(empty)" rather than a blank line.
std::string shown(const std::string& text) { return text.empty() ? "(empty)" : text; }

// ---- calls by the interfaces' description ----

using orvek::describe::Description;
using orvek::describe::ParcelCodec;

// The description built into nfcctl, read once.
const Description& description() {
    static const Description* const built = [] {
        std::string error;
        std::optional<Description> parsed = Description::embedded(&error);
        if (!parsed) fail(kExitFailed, "the built-in interface description is unusable: " + error);
        return new Description(std::move(*parsed));
    }();
    return *built;
}

const ParcelCodec& codec() {
    static const ParcelCodec* const made = new ParcelCodec(description());
    return *made;
}

// The described interface of the service behind `binder`, by the descriptor it answers.
// With `expected` (an interface's name) anything else ends the process, as does a
// descriptor the description does not know.
const Description::Group& interfaceOf(AIBinder* binder, const char* expected) {
    std::optional<std::string> descriptor;
    withinTimeout("the interface query of \"" + gOptions.instance + "\"",
                  [&] { descriptor = descriptorOf(binder); });
    if (!descriptor) {
        fail(kExitFailed, "\"" + gOptions.instance + "\" did not answer the interface query");
    }
    const Description::Group* group = description().findInterface(*descriptor);
    if (expected != nullptr) {
        const Description::Group* wanted = description().findInterface(expected);
        if (group == nullptr || group != wanted) {
            fail(kExitFailed, "\"" + gOptions.instance + "\" is not an " + wanted->descriptor +
                                      " (it answers \"" + *descriptor + "\")");
        }
    }
    if (group == nullptr) {
        fail(kExitFailed, "\"" + gOptions.instance + "\" answers \"" + *descriptor +
                                  "\", an interface the description does not know; 'nfcctl "
                                  "call --raw' reaches it");
    }
    return *group;
}

// "(int32 command, byte[] request) -> byte[] response", for help and describe.
std::string signatureOf(const Description::Transaction& t) {
    std::string text = "(";
    for (size_t i = 0; i < t.arguments.size(); ++i) {
        if (i != 0) text += ", ";
        text += t.arguments[i].type.name + " " + t.arguments[i].name;
    }
    text += ")";
    if (t.result) text += " -> " + t.result->type.name + " " + t.result->name;
    return text;
}

// Calls `t` of `group` on the service within --timeout and answers its decoded result. The
// arguments must encode (a usage error otherwise, exit 2); a refusal or a reply that does
// not decode ends the process with exit 1, named as a proxy's caller would see it.
json callMethod(AIBinder* binder, const Description::Group& group,
                const Description::Transaction& t, const json& arguments,
                const ParcelCodec::BinderTable* binders = nullptr) {
    // Encoded once aside first, so that a bad argument is the caller's error, not the call's.
    std::string error;
    {
        std::unique_ptr<AParcel, void (*)(AParcel*)> scratch(AParcel_create(), AParcel_delete);
        if (!codec().encodeArguments(t, arguments, scratch.get(), &error, binders)) {
            usageError(t.name + ": " + error,
                       "'nfcctl describe " + group.name + "' shows what " + t.name + " takes");
        }
    }
    orvek::nfcctl::CallReply reply;
    bool decoded = false;
    withinTimeout(t.name, [&] {
        decoded = orvek::nfcctl::callDescribed(binder, group, t, codec(), arguments, binders,
                                               &reply, &error);
    });
    if (!decoded) fail(kExitFailed, t.name + ": " + error);
    check(t.name, reply.status);
    return reply.result;
}

const Description::Transaction& transactionOf(const Description::Group& group, const char* name) {
    const Description::Transaction* t = group.find(name);
    if (t == nullptr)
        fail(kExitFailed, std::string("the description of ") + group.name + " has no " + name);
    return *t;
}

// The service named by --instance, checked to be an IOvNfc, for the commands named after
// its methods.
struct NfcService {
    ndk::SpAIBinder binder;
    const Description::Group* group = nullptr;
};

NfcService findNfc() {
    NfcService found;
    found.binder = findService();
    found.group = &interfaceOf(found.binder.rawHandle(), "IOvNfc");
    return found;
}

json callNfc(const NfcService& service, const char* method, const json& arguments,
             const ParcelCodec::BinderTable* binders = nullptr) {
    return callMethod(service.binder.rawHandle(), *service.group,
                      transactionOf(*service.group, method), arguments, binders);
}

// A decoded string as people read it: its bytes as they are ({"hex"} when not UTF-8).
std::string rawText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.contains("hex")) {
        std::vector<uint8_t> bytes;
        std::string ignored;
        sample::parseHex(value.value("hex", ""), &bytes, &ignored);
        return sample::textOf(bytes);
    }
    return value.dump();
}

// A decoded value of `type` as one line for people.
std::string shownValue(const Description::Type& type, const json& value) {
    if (value.is_null()) return "null";
    switch (type.kind) {
        case Description::TypeKind::kString:
            return shown(rawText(value));
        case Description::TypeKind::kByteArray: {
            std::vector<uint8_t> bytes;
            std::string ignored;
            sample::parseHex(value.get<std::string>(), &bytes, &ignored);
            return sample::formatHex(bytes);
        }
        case Description::TypeKind::kBool:
            return value.get<bool>() ? "true" : "false";
        default:
            return value.is_string() ? value.get<std::string>() : value.dump();
    }
}

// ---- list ----

struct Probe {
    // The initial values describe a service that gave no answer; commandList falls back on a fresh
    // Probe for one that ran out of time.
    bool answered = false;
    int pid = -1;
    std::string descriptor;
};

[[noreturn]] void commandList() {
    begin("list", nullptr, json::object());
    gDocument["instance"] = nullptr;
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
    const std::string directory = ABinderHost_serviceDirectory();
    // On stderr: stdout stays a list of services, with no line for none.
    if (names->empty()) complain("no services in " + directory);
    const json result = {{"directory", directory}, {"services", services}};
    finish(kExitOk, {{"result", result}, {"directory", directory}, {"services", services}});
}

// ---- the commands that call one service ----

// The bytes a file descriptor received, read back from its start.
std::string contentsOf(FILE* file) {
    std::string text;
    // The output was written through the file's descriptor, so the stream's own position says
    // nothing about it; the rewind makes the reading start at the first byte. The stream stays
    // open, since the process ends soon after.
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    // fread and its count keep zero bytes in the output, which a line or string function would
    // stop at.
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

FILE* scratchFile() {
    // tmpfile gives a file that disappears by itself, so no exit path has to remove it.
    FILE* file = std::tmpfile();
    if (file == nullptr) fail(kExitFailed, "cannot make a temporary file for the output");
    return file;
}

[[noreturn]] void commandDump(const std::vector<std::string>& sections) {
    begin("dump", "dump", {{"sections", sections}});
    ndk::SpAIBinder binder = findService();
    std::vector<const char*> argv;
    for (const std::string& s : sections) argv.push_back(s.c_str());
    // Gathered first, so that an empty dump can be told apart from one that said something.
    FILE* gathered = scratchFile();
    binder_status_t status = STATUS_OK;
    withinTimeout("the dump of \"" + gOptions.instance + "\"", [&] {
        status = AIBinder_dump(binder.rawHandle(), fileno(gathered), argv.data(),
                               static_cast<uint32_t>(argv.size()));
    });
    const std::string output = contentsOf(gathered);
    if (!gOptions.json) {
        std::fwrite(output.data(), 1, output.size(), stdout);
        std::fflush(stdout);
    }
    const json result = {{"status", status}, {"output", output}};
    const json members = {{"result", result}, {"status", status}, {"output", output}};
    if (status != STATUS_OK) {
        finish(kExitFailed, members, "dump failed: " + sample::statusCodeName(status));
    }
    // A binder without a dump hook answers an empty dump with success, as on a device: the
    // two cannot be told apart, so both are named.
    if (output.empty())
        complain("\"" + gOptions.instance + "\" has no dump hook, or its dump is empty");
    finish(kExitOk, members);
}

// Runs the service's shell command with `args`; its output goes to nfcctl's own stdout and
// stderr, or, with --json, into the result.
json runShell(const ndk::SpAIBinder& binder, const std::vector<std::string>& args,
              binder_status_t* status) {
    FILE* out = gOptions.json ? scratchFile() : nullptr;
    FILE* err = gOptions.json ? scratchFile() : nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    withinTimeout("the shell command of \"" + gOptions.instance + "\"", [&] {
        *status = sample::runShellCommand(binder.rawHandle(), STDIN_FILENO,
                                          out != nullptr ? fileno(out) : STDOUT_FILENO,
                                          err != nullptr ? fileno(err) : STDERR_FILENO, args);
    });
    json result = {{"status", *status}};
    if (out != nullptr) {
        result["stdout"] = contentsOf(out);
        result["stderr"] = contentsOf(err);
    }
    return result;
}

[[noreturn]] void commandShell(const std::vector<std::string>& args) {
    begin("shell", "shellCommand", args);
    ndk::SpAIBinder binder = findService();
    binder_status_t status = STATUS_OK;
    const json result = runShell(binder, args, &status);
    json members = result;
    members["result"] = result;
    if (status == STATUS_INVALID_OPERATION) {
        finish(kExitFailed, members,
               "\"" + gOptions.instance + "\" has no shell command (no shell command hook)");
    }
    if (status != STATUS_OK) {
        finish(kExitFailed, members, "shell command failed: " + sample::statusCodeName(status));
    }
    finish(kExitOk, members);
}

// `shell --help`: nfcctl's help for shell, then the service's own, asked with "--help".
// Without a service nfcctl's part still stands; the rest is named on stderr.
[[noreturn]] void shellHelp(const std::string& ownHelp) {
    begin("shell", "shellCommand", json::array({"--help"}));
    gDocument["help"] = ownHelp;
    if (!gOptions.json) std::printf("%s", ownHelp.c_str());
    int code = kExitOk;
    std::string problem;
    ndk::SpAIBinder binder = lookUp(&code, &problem);
    if (binder.rawHandle() == nullptr) {
        finish(kExitOk, {{"service_help_unavailable", problem}},
               "the service's own help is not available: " + problem);
    }
    if (!gOptions.json) {
        std::printf("\nThe service's own commands (\"%s\" answers \"--help\"):\n",
                    gOptions.instance.c_str());
    }
    binder_status_t status = STATUS_OK;
    const json result = runShell(binder, {"--help"}, &status);
    if (status != STATUS_OK) {
        finish(kExitOk, {{"result", result}},
               "the service's own help is not available: " + sample::statusCodeName(status));
    }
    finish(kExitOk, {{"result", result}});
}

[[noreturn]] void commandCtl(const std::string& commandText, const std::string& hex) {
    begin("ctl", "halNfcCtl", {{"command", commandText}, {"payload", hex}});
    long command = 0;
    if (std::optional<int32_t> named = sample::controlCommandFromName(commandText)) {
        command = *named;
    } else if (!parseNumber(commandText, INT32_MIN, INT32_MAX, &command)) {
        usageError("ctl: \"" + commandText + "\" is neither a number nor a command name",
                   "try 'nfcctl ctl --help'");
    }
    std::vector<uint8_t> payload;
    std::string error;
    if (!hex.empty() && !sample::parseHex(hex, &payload, &error)) {
        usageError("ctl: " + error, "try 'nfcctl ctl --help'");
    }
    const char* name = sample::controlCommandName(static_cast<int32_t>(command));
    gDocument["arguments"] = {{"command", command},
                              {"command_name", name != nullptr ? json(name) : json(nullptr)},
                              {"payload", jsonHex(payload)}};
    const NfcService service = findNfc();
    const json answer = callNfc(service, "halNfcCtl", json::array({command, jsonHex(payload)}));
    std::vector<uint8_t> bytes;
    sample::parseHex(answer.get<std::string>(), &bytes, &error);
    if (!gOptions.json) say(sample::formatHex(bytes));
    finish(kExitOk, {{"result", answer}, {"answer", answer}});
}

// The listener's wake-ups: a callback arrived, a stop signal came, or the service died.
// Lives for the whole process, since the signal thread and the death recipient refer to it.
struct ListenState {
    // Guards the three fields below, which are written by the signal thread, the callback and the
    // death recipient and read by the waiting main thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;  // guarded by mutex
    bool stop = false;                  // guarded by mutex
    bool serviceDied = false;           // guarded by mutex
};

ListenState& listenState() {
    // Made on first use and never deleted: std::exit destroys static objects, and one of the other
    // threads might still be locking the mutex at that moment.
    static ListenState* const state = new ListenState;
    return *state;
}

void onServiceDied(void* /*cookie*/) {
    ListenState& state = listenState();
    {
        // The flag is set under the mutex so that the change cannot fall between the waiter's test
        // of its condition and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.serviceDied = true;
    }
    state.changed.notify_all();
}

// The sample client's callback, which also tells the listener of every call it answered:
// its line as text, or with --json one object per call, printed as the call arrives. Called
// on the binder threads; gOptions is only read, fixed before any of them runs.
class ListenCallback : public sample::OvNfcClientCallback {
public:
    ListenCallback()
        : OvNfcClientCallback([](const std::string& line) {
              lastLine_ = line;  // the same binder thread reads it right after
          }) {}

    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) override {
        ndk::OwnedAStatus status = OvNfcClientCallback::sendData(data);
        heard("sendData", {{"data", jsonHex(data)}}, nullptr, status);
        return status;
    }
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override {
        ndk::OwnedAStatus answered = OvNfcClientCallback::sendEvent(event, status);
        heard("sendEvent",
              {{"event", sample::eventName(event)}, {"status", sample::statusName(status)}},
              nullptr, answered);
        return answered;
    }
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& request,
                                        std::vector<uint8_t>* answer) override {
        ndk::OwnedAStatus status = OvNfcClientCallback::OvFetchSystemProp(request, answer);
        const json result =
                AStatus_isOk(status.rawHandle()) ? json(jsonHex(*answer)) : json(nullptr);
        heard("OvFetchSystemProp",
              {{"request", jsonHex(request)}, {"request_text", sample::textOf(request)}}, &result,
              status);
        return status;
    }

private:
    void heard(const char* method, json arguments, const json* result,
               const ndk::OwnedAStatus& status) {
        // The base reported on this thread, within the call that just returned.
        const std::string line = lastLine_;
        if (gOptions.json) {
            json event = {{"command", gCallbackCommand.load()},
                          {"instance", gOptions.instance},
                          {"callback", method},
                          {"arguments", std::move(arguments)},
                          {"result", result != nullptr ? *result : json(nullptr)},
                          {"text", line}};
            if (!AStatus_isOk(status.rawHandle()))
                event["failure"] = statusJson(status.rawHandle());
            say(jsonText(event, true));
        } else {
            say(line);
        }
        ListenState& s = listenState();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.received.push_back(line);
        }
        s.changed.notify_all();
    }

    // The base's line for the call in progress; each binder thread writes its own.
    static thread_local std::string lastLine_;
};

thread_local std::string ListenCallback::lastLine_;

// Waits for callbacks until a stop signal, the service's death or `count` of them (0: no
// bound), and answers whether the service died.
bool awaitCallbacks(long count, const sigset_t& stopSignals, std::vector<std::string>* received) {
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
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] {
        return state.stop || state.serviceDied ||
               (count > 0 && state.received.size() >= static_cast<size_t>(count));
    });
    *received = state.received;
    return state.serviceDied;
}

[[noreturn]] void commandListen(long count, const sigset_t& stopSignals) {
    begin("listen", "registerCallback", {{"count", count > 0 ? json(count) : json(nullptr)}});
    gStreaming = gOptions.json;
    const NfcService service = findNfc();
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onServiceDied);
    AIBinder_linkToDeath(service.binder.rawHandle(), recipient, nullptr);
    auto callback = ndk::SharedRefBase::newShared<ListenCallback>();
    const ndk::SpAIBinder callbackBinder = callback->asBinder();
    const ParcelCodec::BinderTable binders = {{"callback", callbackBinder.rawHandle()}};
    callNfc(service, "registerCallback", json::array({"callback"}), &binders);
    complain("listening; Ctrl-C stops");
    std::vector<std::string> received;
    const bool died = awaitCallbacks(count, stopSignals, &received);
    const json members = {{"result", {{"received", received.size()}}}, {"received", received}};
    for (const auto& [key, value] : members.items()) gDocument[key] = value;
    if (died) finish(kExitFailed, members, "the service died");
    callNfc(service, "unregisterCallback", json::array());
    AIBinder_unlinkToDeath(service.binder.rawHandle(), recipient, nullptr);
    AIBinder_DeathRecipient_delete(recipient);
    finish(kExitOk, members);
}

// A call of an IOvNfc method answering one value, printed alone; `key` also holds the
// result at the top of the JSON document, where scripts found it first.
[[noreturn]] void simpleCall(const std::string& command, const char* method, json arguments,
                             const std::string& key) {
    begin(command, method, arguments);
    for (const auto& [name, value] : arguments.items()) gDocument[name] = value;
    json values = json::array();
    for (const auto& [name, value] : arguments.items()) values.push_back(value);
    // The arguments object keeps its members sorted; the methods here take at most one.
    const NfcService service = findNfc();
    const Description::Transaction& t = transactionOf(*service.group, method);
    const json result = callNfc(service, method, values);
    if (!gOptions.json) say(shownValue(t.result->type, result));
    finish(kExitOk, {{"result", result}, {key, result}});
}

// ---- call and describe ----

// Every method of `group` as lines for people, and as JSON.
json describeGroup(const Description::Group& group, std::string* text) {
    json methods = json::array();
    size_t width = 0;
    for (const Description::Transaction& t : group.transactions)
        width = std::max(width, t.name.size());
    for (const Description::Transaction& t : group.transactions) {
        json arguments = json::array();
        for (const Description::Field& f : t.arguments) {
            arguments.push_back({{"name", f.name}, {"type", f.type.name}});
        }
        const char* kind = t.kind == Description::Kind::kMeta       ? "meta"
                           : t.kind == Description::Kind::kPlatform ? "platform"
                                                                    : "method";
        methods.push_back({{"name", t.name},
                           {"code", t.code},
                           {"kind", kind},
                           {"oneway", t.oneway},
                           {"arguments", arguments},
                           {"result", t.result ? json({{"name", t.result->name},
                                                       {"type", t.result->type.name}})
                                               : json(nullptr)}});
        char code[24];
        std::snprintf(code, sizeof code, "code %-9u", t.code);
        *text += "  " + t.name + std::string(width - t.name.size() + 2, ' ') + code + " " +
                 signatureOf(t) + (t.oneway ? "  oneway" : "") +
                 (t.kind == Description::Kind::kMeta ? "  (meta)" : "") + "\n";
    }
    return {{"name", group.name},
            {"descriptor", group.descriptor},
            {"version", group.version},
            {"hash", group.hash},
            {"methods", methods}};
}

std::string groupHeading(const Description::Group& group) {
    return group.name + "  " + group.descriptor + "  version " + std::to_string(group.version) +
           "  hash " + group.hash + "\n";
}

[[noreturn]] void commandDescribe(const std::string& what) {
    begin("describe", nullptr, {{"what", what.empty() ? json(nullptr) : json(what)}});
    std::string text;
    json interfaces = json::array();
    const Description::Group* named = what.empty() ? nullptr : description().findInterface(what);
    if (what.empty() || named != nullptr) {
        gDocument["instance"] = nullptr;
        for (const Description::Group& group : description().interfaces()) {
            if (named != nullptr && &group != named) continue;
            if (!text.empty()) text += "\n";
            text += groupHeading(group);
            interfaces.push_back(describeGroup(group, &text));
        }
        if (!gOptions.json) std::printf("%s", text.c_str());
        finish(kExitOk, {{"result", {{"interfaces", interfaces}}}});
    }
    // A service: the interface it answers, and what it says of its version and hash.
    gOptions.instance = what;
    gDocument["instance"] = what;
    std::string why;
    if (!sample::validInstanceName(what, &why)) {
        usageError("\"" + what +
                           "\" is neither an interface of the description nor a valid instance "
                           "name: " +
                           why,
                   "'nfcctl describe' lists the interfaces, 'nfcctl list' the services");
    }
    const ndk::SpAIBinder binder = findService();
    const Description::Group& group = interfaceOf(binder.rawHandle(), nullptr);
    json service = {{"instance", what}, {"descriptor", group.descriptor}};
    std::string said = what + " answers " + group.descriptor;
    for (const char* meta : {"getInterfaceVersion", "getInterfaceHash"}) {
        const Description::Transaction* t = group.find(meta);
        if (t == nullptr) continue;
        const json value = callMethod(binder.rawHandle(), group, *t, json::array());
        const bool isVersion = std::string(meta) == "getInterfaceVersion";
        service[isVersion ? "version" : "hash"] = value;
        said += isVersion ? ", version " + value.dump() : ", hash " + rawText(value);
        const bool same = isVersion ? value == json(group.version) : value == json(group.hash);
        if (!same) {
            said += std::string(" (the description has ") +
                    (isVersion ? std::to_string(group.version) : group.hash) + ")";
        }
    }
    text = said + "\n" + groupHeading(group);
    interfaces.push_back(describeGroup(group, &text));
    if (!gOptions.json) std::printf("%s", text.c_str());
    finish(kExitOk, {{"result", {{"service", service}, {"interfaces", interfaces}}}});
}

[[noreturn]] void commandCall(const std::string& instance, const std::string& method,
                              const std::vector<std::string>& texts, long count,
                              const sigset_t& stopSignals) {
    gOptions.instance = instance;
    begin("call", method.c_str(), texts);
    std::string why;
    if (!sample::validInstanceName(instance, &why)) {
        usageError("invalid instance name \"" + instance + "\": " + why);
    }
    const ndk::SpAIBinder binder = findService();
    const Description::Group& group = interfaceOf(binder.rawHandle(), nullptr);
    gDocument["interface"] = group.name;
    const Description::Transaction* t = group.find(method);
    if (t == nullptr) {
        std::string names;
        for (const Description::Transaction& each : group.transactions) names += " " + each.name;
        usageError(group.name + " has no method \"" + method + "\"; it has:" + names,
                   "'nfcctl describe " + group.name + "' shows their arguments");
    }
    if (texts.size() != t->arguments.size()) {
        usageError(t->name + " takes " + std::to_string(t->arguments.size()) + " arguments " +
                           signatureOf(*t) + ", given " + std::to_string(texts.size()),
                   "'nfcctl describe " + group.name + "' shows what each method takes");
    }
    json arguments;
    std::string error;
    if (!ParcelCodec::argumentsFromText(*t, texts, &arguments, &error)) {
        usageError(t->name + ": " + error);
    }
    // A binder argument: "callback" is nfcctl's own, which then prints what it receives;
    // "null" is none.
    bool withCallback = false;
    for (size_t i = 0; i < t->arguments.size(); ++i) {
        if (t->arguments[i].type.kind != Description::TypeKind::kBinder) continue;
        if (texts[i] == "null") {
            arguments[i] = nullptr;
        } else if (texts[i] == "callback") {
            withCallback = true;
        } else {
            usageError(t->name + ": argument " + t->arguments[i].name +
                       " is a binder: \"callback\" (nfcctl's own) or \"null\"");
        }
    }
    json named = json::object();
    for (size_t i = 0; i < t->arguments.size(); ++i) named[t->arguments[i].name] = arguments[i];
    gDocument["arguments"] = named;
    std::shared_ptr<ListenCallback> callback;
    ndk::SpAIBinder callbackBinder;
    ParcelCodec::BinderTable binders;
    AIBinder_DeathRecipient* recipient = nullptr;
    if (withCallback) {
        gStreaming = gOptions.json;
        gCallbackCommand = "call";
        callback = ndk::SharedRefBase::newShared<ListenCallback>();
        callbackBinder = callback->asBinder();
        binders["callback"] = callbackBinder.rawHandle();
        recipient = AIBinder_DeathRecipient_new(onServiceDied);
        AIBinder_linkToDeath(binder.rawHandle(), recipient, nullptr);
    }
    const json result = callMethod(binder.rawHandle(), group, *t, arguments, &binders);
    if (!gOptions.json) say(t->result ? shownValue(t->result->type, result) : "ok");
    if (!withCallback) finish(kExitOk, {{"result", result}});
    // nfcctl's callback is the service's now: what it sends is printed until Ctrl-C.
    complain("the service holds nfcctl's callback; listening, Ctrl-C stops");
    std::vector<std::string> received;
    const bool died = awaitCallbacks(count, stopSignals, &received);
    const json members = {{"result", result}, {"received", received}};
    if (died) finish(kExitFailed, members, "the service died");
    finish(kExitOk, members);
}

[[noreturn]] void commandRawCall(const std::string& instance, const std::string& codeText,
                                 const std::string& hex) {
    gOptions.instance = instance;
    begin("call", nullptr, {{"code", codeText}, {"request", hex}});
    gDocument["raw"] = true;
    std::string why;
    if (!sample::validInstanceName(instance, &why)) {
        usageError("invalid instance name \"" + instance + "\": " + why);
    }
    long code = 0;
    if (!parseNumber(codeText, 1, UINT32_MAX, &code)) {
        usageError("call --raw: \"" + codeText + "\" is not a transaction code (1 to 4294967295)",
                   "try 'nfcctl call --help'");
    }
    std::vector<uint8_t> bytes;
    std::vector<int32_t> words;
    std::string error;
    if (!sample::parseHex(hex, &bytes, &error) || !orvek::nfcctl::wordsOf(bytes, &words, &error)) {
        usageError("call --raw: " + error, "try 'nfcctl call --help'");
    }
    gDocument["arguments"] = {{"code", code}, {"request", jsonHex(bytes)}};
    const ndk::SpAIBinder binder = findService();
    std::optional<std::string> descriptor;
    withinTimeout("the interface query of \"" + instance + "\"",
                  [&] { descriptor = descriptorOf(binder.rawHandle()); });
    if (!descriptor) fail(kExitFailed, "\"" + instance + "\" did not answer the interface query");
    gDocument["descriptor"] = *descriptor;
    std::vector<int32_t> reply;
    binder_status_t status = STATUS_OK;
    withinTimeout("transaction " + std::to_string(code), [&] {
        status = orvek::nfcctl::callRaw(binder.rawHandle(), *descriptor,
                                        static_cast<transaction_code_t>(code), words, &reply);
    });
    const std::vector<uint8_t> replyBytes = orvek::nfcctl::bytesOfWords(reply);
    const json result = {{"status", status}, {"reply", jsonHex(replyBytes)}};
    if (status != STATUS_OK) {
        finish(kExitFailed, {{"result", result}},
               "transaction " + std::to_string(code) +
                       " failed: " + sample::statusCodeName(status));
    }
    if (!gOptions.json) say(sample::formatHex(replyBytes));
    finish(kExitOk, {{"result", result}});
}

// ---- replay ----

[[noreturn]] void commandReplay(const std::string& path, const std::string& instance, long client) {
    using orvek::nfcctl::Recording;
    using orvek::nfcctl::ReplayDifference;
    gOptions.instance = instance;
    begin("replay", nullptr,
          {{"recording", path}, {"client", client > 0 ? json(client) : json(nullptr)}});
    std::string why;
    if (!sample::validInstanceName(instance, &why)) {
        usageError("invalid instance name \"" + instance + "\": " + why);
    }
    std::string error;
    const std::optional<Recording> recording = Recording::readFile(path, description(), &error);
    if (!recording) {
        usageError(error, "'nfcctl trace --record RECORDING FILE...' makes a recording");
    }
    const ndk::SpAIBinder binder = findService();
    const Description::Group& group = interfaceOf(binder.rawHandle(), nullptr);
    gDocument["interface"] = group.name;
    // A recorded callback becomes nfcctl's own, quiet here: what it receives is not compared.
    const Description::Group* callbacks = description().findInterface(
            aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback::descriptor);
    const std::string callbackName = callbacks != nullptr ? callbacks->name : "";
    const std::optional<orvek::nfcctl::ReplayPlan> plan = orvek::nfcctl::planReplay(
            *recording, group,
            client > 0 ? std::optional<int>(static_cast<int>(client)) : std::nullopt,
            {callbackName}, &error);
    if (!plan) usageError(error, "try 'nfcctl replay --help'");
    auto callback = ndk::SharedRefBase::newShared<sample::OvNfcClientCallback>();
    const ndk::SpAIBinder callbackBinder = callback->asBinder();
    const ParcelCodec::BinderTable standIns = {{callbackName, callbackBinder.rawHandle()}};
    gStreaming = gOptions.json;
    const orvek::nfcctl::ReplaySummary summary = orvek::nfcctl::runReplay(
            binder.rawHandle(), *plan, codec(), standIns, withinTimeout,
            [](const ReplayDifference& difference) {
                say(gOptions.json ? jsonText(orvek::nfcctl::differenceJson(difference), true)
                                  : orvek::nfcctl::differenceText(difference));
            });
    const json result = orvek::nfcctl::summaryJson(*plan, summary);
    if (!gOptions.json) say(orvek::nfcctl::summaryText(*plan, summary));
    if (summary.serviceDied) {
        finish(kExitFailed, {{"result", result}},
               "the service died; " + std::to_string(summary.notSent) + " calls were not sent");
    }
    if (summary.differences != 0) {
        finish(kExitFailed, {{"result", result}},
               std::to_string(summary.differences) + " of " + std::to_string(summary.compared) +
                       " replies differ from the recording");
    }
    finish(kExitOk, {{"result", result}});
}

// What each command takes, for a command line that gave it something else.
const char* argumentsOf(const std::string& command) {
    if (command == "ctl") return "CMD and optional HEX";
    if (command == "get-prop") return "KEY";
    if (command == "set-prop") return "KEY VALUE";
    if (command == "capability") return "QUERY";
    if (command == "listen") return "only --count N";
    if (command == "dump") return "SECTION...";
    if (command == "describe") return "one SERVICE or INTERFACE at most";
    if (command == "call") return "SERVICE METHOD [ARG...] or --raw SERVICE CODE HEX";
    if (command == "trace") return "one FILE or more";
    if (command == "replay") return "RECORDING SERVICE and optional --client PID";
    return "no arguments";
}

// CLI11 said no: one line in nfcctl's words, and the hint.
[[noreturn]] void usageFailure(const CLI::App& app, const CLI::ParseError& error) {
    std::string message = error.what();
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string command = chosen.empty() ? "" : chosen.front()->get_name();
    if (!command.empty()) gDocument["command"] = command;
    struct Range {
        const char* option;
        const char* text;
    };
    for (const Range& r :
         {Range{"--wait-ms", "--wait-ms takes a number from 0 to 600000"},
          Range{"--timeout", "--timeout takes a number from 1 to 600000"},
          Range{"--count", "listen: --count takes a number from 1 to 1000000"},
          Range{"--client", "replay: --client takes a pid from 1 to 2147483647"}}) {
        if (message.find(r.option) != std::string::npos &&
            (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr ||
             dynamic_cast<const CLI::ConversionError*>(&error) != nullptr)) {
            usageError(r.text);
        }
    }
    const std::vector<std::string> rest = app.remaining();
    for (const CLI::App* sub : chosen) {
        for (const std::string& extra : sub->remaining()) {
            if (!extra.empty() && extra[0] == '-') usageError("unknown option \"" + extra + "\"");
        }
    }
    if (!rest.empty() && rest.front()[0] == '-') {
        usageError("unknown option \"" + rest.front() + "\"");
    }
    if (!command.empty() && (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                             dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
                             dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr)) {
        usageError(command + " takes " + argumentsOf(command),
                   "try 'nfcctl " + command + " --help'");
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
    usageError(message);
}

// Help asked for: printed as it is, or with --json as the document's "help".
[[noreturn]] void showHelp(const std::string& command, const std::string& text) {
    if (!gOptions.json) {
        std::printf("%s", text.c_str());
        finish(kExitOk);
    }
    begin(command, nullptr, json::object());
    if (command.empty()) gDocument["command"] = nullptr;
    finish(kExitOk, {{"help", text}});
}

// The options nfcctl itself takes before its command, those that take a value apart.
bool takesValue(const std::string& option) {
    return option == "--instance" || option == "--wait-ms" || option == "--timeout";
}

// Where the command word is: the first argument that is neither one of nfcctl's options
// nor an option's value; argc when there is none.
int commandIndex(int argc, char** argv) {
    int i = 1;
    while (i < argc) {
        const std::string arg = argv[i];
        if (arg == "--" || arg.empty() || arg[0] != '-') return i;
        i += takesValue(arg) ? 2 : 1;
    }
    return argc;
}

struct Example {
    const char* command;
    const char* what;
};

// "Examples:" and one line per example, for a command's help (and the man page).
std::string examples(std::initializer_list<Example> list) {
    std::string text = "Examples:\n";
    for (const Example& e : list) {
        text += std::string("  ") + e.command + "\n      " + e.what + "\n";
    }
    return text;
}

int run(int argc, char** argv) {
    sample::setConsoleProgram("nfcctl", false);
    // After the command word "shell" every argument is the service's, options included:
    // nfcctl reads only what comes before it. The first "--" there is nfcctl's, the end of
    // its options; any later one goes to the service as it is.
    const int commandAt = commandIndex(argc, argv);
    const bool isShell = commandAt < argc && std::string(argv[commandAt]) == "shell";
    std::vector<std::string> shellArgs;
    bool shellAsksHelp = false;
    if (isShell) {
        shellArgs.assign(argv + commandAt + 1, argv + argc);
        if (!shellArgs.empty() && (shellArgs.front() == "--help" || shellArgs.front() == "-h")) {
            shellAsksHelp = true;
        }
        const auto dashes = std::find(shellArgs.begin(), shellArgs.end(), "--");
        if (dashes != shellArgs.end()) shellArgs.erase(dashes);
    }
    // After "call", nfcctl's options come first; from SERVICE on every word is the call's,
    // so that an argument may start with "-". A "--" there ends the options and is dropped.
    const bool isCall = commandAt < argc && std::string(argv[commandAt]) == "call";
    std::vector<std::string> callArgs;
    int callStop = argc;
    if (isCall) {
        int i = commandAt + 1;
        while (i < argc) {
            const std::string arg = argv[i];
            if (arg == "--") {
                callArgs.assign(argv + i + 1, argv + argc);
                break;
            }
            if (arg.empty() || arg[0] != '-') {
                callArgs.assign(argv + i, argv + argc);
                break;
            }
            i += takesValue(arg) || arg == "--count" ? 2 : 1;
        }
        callStop = std::min(i, argc);
    }
    const int parsedArgc = isShell ? commandAt + 1 : isCall ? callStop : argc;
    // Known before the parse, so that a usage error is JSON too.
    for (int i = 1; i < std::min(parsedArgc, argc); ++i) {
        if (std::string(argv[i]) == "--json") gOptions.json = true;
    }

    auto formatter = std::make_shared<orvek::nfcctl::HelpFormatter>();
    CLI::App app{"Talks to a running service (default instance " + std::string(kDefaultInstance) +
                         "). Results on stdout, complaints on stderr.",
                 "nfcctl"};
    app.formatter(formatter);
    formatter->setUsage(&app, "nfcctl [OPTIONS] COMMAND [ARG...]");
    app.set_help_all_flag("--help-all", "every command's help, one after the other");
    app.set_version_flag("--version", "nfcctl " NFCCTL_VERSION);
    app.add_option("--instance", gOptions.instance, "service instance")->capture_default_str();
    app.add_option("--wait-ms", gOptions.waitMs, "how long to wait for the service to appear")
            ->check(CLI::Range(0L, kMaxWaitMs))
            ->capture_default_str();
    app.add_option("--timeout", gOptions.timeoutMs,
                   "how long each call may take before nfcctl gives up (exit 4)")
            ->check(CLI::Range(1L, kMaxTimeoutMs))
            ->capture_default_str();
    app.add_flag("--json", gOptions.json,
                 "one JSON document on stdout: command, instance, method, arguments, result, "
                 "exit_code, error (listen: one object per line)");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
            "Exit codes: 0 done, 1 the call failed (replay: a reply differed), 2 usage error, 3 "
            "no such service or an unusable binder directory, 4 a call did not answer within "
            "--timeout.\n\n" +
            examples({{"nfcctl list", "the published services and whether each answers"},
                      {"nfcctl get-prop ro.vendor.nfc.chip", "one vendor property"},
                      {"nfcctl --json ctl ECHO deadbeef", "a control command, answer as JSON"},
                      {"nfcctl --instance vendor.example.IFoo/default dump",
                       "the dump of a service of any interface"}}));

    const auto command = [&](const char* name, const char* usage, const char* description,
                             std::initializer_list<Example> list) {
        CLI::App* sub = app.add_subcommand(name, description);
        sub->group("Commands");
        formatter->setUsage(sub, std::string("nfcctl [OPTIONS] ") + name + usage);
        sub->footer(examples(list));
        return sub;
    };
    auto* list = command(
            "list", "",
            "the published services: whether each answered, its pid, its descriptor "
            "and its instance",
            {{"nfcctl list", "one line per service: answering or not, pid, descriptor, instance"},
             {"nfcctl --json list", "the same as JSON"}});
    auto* version = command("version", "", "the service's interface version (IOvNfc)",
                            {{"nfcctl version", "1"}});
    auto* hash = command("hash", "", "the service's interface hash (IOvNfc)",
                         {{"nfcctl hash", "the hash of the interface the service was built on"},
                          {"nfcctl --json hash", "the same in a JSON document"}});
    std::string ctlCommand, ctlHex;
    auto* ctl = command("ctl", " CMD [HEX]", "halNfcCtl (IOvNfc); the answer in hex",
                        {{"nfcctl ctl ECHO de:ad:be:ef", "de ad be ef"},
                         {"nfcctl ctl GET_FIRMWARE", "the firmware version's bytes"},
                         {"nfcctl ctl 0x06 01", "RF_FIELD by number: the field on"}});
    ctl->add_option("CMD", ctlCommand,
                    "a number (12, 0x0c) or a name: ECHO, GET_FIRMWARE, SET_POWER_MODE, "
                    "SEND_TO_CLIENT, FETCH_SYSTEM_PROP, RF_FIELD, INJECT_ERROR")
            ->required();
    ctl->add_option("HEX", ctlHex,
                    "the payload: \"deadbeef\", \"de:ad:be:ef\" or \"0xde ad\" (none: empty)");
    std::string key, value, query;
    auto* getProp = command("get-prop", " KEY", "getVendorProp (IOvNfc)",
                            {{"nfcctl get-prop ro.vendor.nfc.chip", "OV-N7"}});
    getProp->add_option("KEY", key, "property key")->required();
    auto* setProp = command("set-prop", " KEY VALUE", "setVendorProp (IOvNfc)",
                            {{"nfcctl set-prop vendor.nfc.mode fast", "stored"}});
    setProp->add_option("KEY", key, "property key")->required();
    setProp->add_option("VALUE", value, "property value")->required();
    auto* capability = command("capability", " QUERY", "getNfcChipCapability (IOvNfc)",
                               {{"nfcctl capability technologies", "NFC-A,NFC-B,NFC-F,NFC-V"}});
    capability->add_option("QUERY", query, "capability name")->required();
    std::vector<std::string> sections;
    auto* dump = command("dump", " [SECTION...]", "the service's dump (any service)",
                         {{"nfcctl dump", "everything the service dumps"},
                          {"nfcctl dump client", "one section (the service's choice)"}});
    dump->add_option("SECTION", sections, "what to dump (the service's choice)");
    auto* shell = command(
            "shell", " [--] [ARG...]",
            "the service's shell command (any service): every argument after \"shell\" goes to "
            "the service as it is, options included; the first \"--\" is dropped; \"shell "
            "--help\" shows this and then the service's own help; no arguments asks the "
            "service for its usage",
            {{"nfcctl shell help", "the service's own commands"},
             {"nfcctl shell props get ro.vendor.nfc.fw", "a command of the sample service"},
             {"nfcctl shell -- -x", "passes -x to the service"}});
    long count = 0;
    auto* listen = command("listen", " [--count N]",
                           "register a callback (IOvNfc) and print what the service sends until "
                           "SIGINT or SIGTERM, or until --count callbacks",
                           {{"nfcctl listen", "one line per callback, until Ctrl-C"},
                            {"nfcctl --json listen --count 1",
                             "one JSON object per callback as it arrives, then the summary"}});
    listen->add_option("--count", count, "stop after this many callbacks")
            ->check(CLI::Range(1L, 1000000L));
    std::string describeWhat;
    auto* describeCommand = command(
            "describe", " [SERVICE|INTERFACE]",
            "the methods of an interface, from the interface description: name, code, arguments "
            "and result with their types, one-way or not; for a service, the interface it "
            "answers, with the version and hash it reports; none: every interface",
            {{"nfcctl describe", "every interface the description holds"},
             {"nfcctl describe IOvNfcClientCallback", "one interface, by name or descriptor"},
             {"nfcctl describe vendor.orvek.hardware.nfc.IOvNfc/default",
              "what that service answers"}});
    describeCommand->add_option("SERVICE|INTERFACE", describeWhat,
                                "an instance name, or an interface's name or descriptor");
    std::vector<std::string> callWords;
    bool callRawFlag = false;
    long callCount = 0;
    auto* call = command(
            "call", " [--raw] SERVICE METHOD [ARG...]",
            "calls METHOD of the interface SERVICE answers, by name, with its arguments parsed "
            "by their types: int32 as a number (12, 0x0c), enumerations by name or number, "
            "strings as they are, byte[] as hex, a binder as \"callback\" (nfcctl's own, which "
            "then prints what it receives until Ctrl-C or --count) or \"null\"; the result "
            "decoded. --raw SERVICE CODE HEX sends transaction CODE with HEX (whole int32 "
            "words, after the interface token for a call code) to any service and prints the "
            "reply's bytes",
            {{"nfcctl call vendor.orvek.hardware.nfc.IOvNfc/default getVendorProp "
              "ro.vendor.nfc.chip",
              "OV-N7"},
             {"nfcctl call vendor.orvek.hardware.nfc.IOvNfc/default halNfcCtl 1 deadbeef",
              "de ad be ef (halNfcCtl takes int32 command, byte[] request)"},
             {"nfcctl call vendor.orvek.hardware.nfc.IOvNfc/default registerCallback callback",
              "ok, then every callback the service sends"},
             {"nfcctl call --raw vendor.orvek.hardware.nfc.IOvNfc/default 0xfffffe \"\"",
              "the reply of getInterfaceHash as bytes"}});
    call->add_flag("--raw", callRawFlag, "send a raw request: SERVICE CODE HEX");
    call->add_option("--count", callCount, "with nfcctl's callback: stop after this many callbacks")
            ->check(CLI::Range(1L, 1000000L));
    // Only for the help: run() takes these words itself (see isCall).
    call->add_option("SERVICE METHOD ARG", callWords, "the instance, the method, its arguments");
    std::vector<std::string> traceFiles;
    auto* traceCommand = command(
            "trace", " [--json|--chrome|--svg|--record RECORDING] FILE...",
            "the calls in trace files (BINDER_HOST_TRACE=FILE, one per process or shared), in "
            "time order: each send paired with its receive across the files, named and decoded "
            "by the interface description (arguments and results when BINDER_HOST_TRACE_BYTES "
            "was set), calls made while serving another indented under it, with duration and "
            "outcome; --json: one object per call; --chrome, --svg: their timeline, for a trace "
            "viewer or for a browser; --record: the calls with their whole requests and "
            "replies into a recording for 'nfcctl replay'",
            {{"BINDER_HOST_TRACE=/tmp/calls.trace ./demo.sh; nfcctl trace /tmp/calls.trace",
              "every call of the demo, decoded"},
             {"nfcctl trace service.trace client.trace",
              "the calls of two processes' files, paired"},
             {"nfcctl --json trace /tmp/calls.trace", "one JSON object per call"},
             {"nfcctl trace --chrome service.trace client.trace > calls.json",
              "the timeline for Perfetto (ui.perfetto.dev, Open trace file) or chrome://tracing"},
             {"nfcctl trace --svg service.trace client.trace > calls.svg",
              "the same timeline as an image any browser opens"},
             {"nfcctl trace --record demo.rec /tmp/calls.trace",
              "a recording for 'nfcctl replay' (traced with BINDER_HOST_TRACE_BYTES=1048576)"}});
    traceCommand->add_option("FILE", traceFiles, "trace files")->required();
    bool traceChrome = false;
    bool traceSvg = false;
    auto* chromeFlag = traceCommand->add_flag(
            "--chrome", traceChrome,
            "print the timeline in the Trace Event Format: a track per process and thread, a "
            "slice per side of each call, a flow from caller to callee");
    traceCommand->add_flag("--svg", traceSvg, "print the timeline as a self-contained SVG image")
            ->excludes(chromeFlag);
    std::string traceRecording;
    traceCommand->add_option(
            "--record", traceRecording,
            "write the calls with their whole requests and replies to this "
            "recording (for 'nfcctl replay') instead of printing them; a call "
            "the trace cut is refused: trace with BINDER_HOST_TRACE_BYTES=1048576");
    std::string replayPath, replayService;
    long replayClient = 0;
    auto* replay = command(
            "replay", " RECORDING SERVICE [--client PID]",
            "sends the recorded requests of one client (the only one, or --client) to SERVICE "
            "in order and reports every reply that differs from the recorded one: the call "
            "with its arguments, what was expected and what came, decoded by the interface "
            "description (exit 1 on any difference). A recorded callback is replaced by "
            "nfcctl's own; calls the client received are not sent, nor calls it made while "
            "serving one; one-way calls are sent and not compared. --json: one object per "
            "difference as it is found, then the document",
            {{"nfcctl replay demo.rec vendor.orvek.hardware.nfc.IOvNfc/default",
              "the demo's client again: nothing printed but the count, exit 0 when every reply "
              "is as recorded"},
             {"nfcctl replay --client 4242 many.rec vendor.orvek.hardware.nfc.IOvNfc/default",
              "the calls of pid 4242, from a recording of several clients"},
             {"nfcctl --json replay demo.rec vendor.orvek.hardware.nfc.IOvNfc/default",
              "one JSON object per differing reply, then the summary"}});
    replay->add_option("RECORDING", replayPath,
                       "a recording made by 'nfcctl trace --record RECORDING FILE...'")
            ->required();
    replay->add_option("SERVICE", replayService, "the instance to send the calls to")->required();
    replay->add_option("--client", replayClient,
                       "the pid of the client whose calls are sent (needed when the recording "
                       "holds several)")
            ->check(CLI::Range(1L, 2147483647L));
    std::string monitorDirectory;
    auto* monitor = command(
            "monitor", " [--bytes N] [DIR]",
            "every call between the processes of the binder directory DIR (default: the "
            "platform's), live, without restarting them, until Ctrl-C: each process sends its "
            "trace to nfcctl while it is attached; calls decoded and paired across the "
            "processes as nfcctl trace does, each printed when it ends (so a nested call "
            "before the call it was made in, indented); processes that appear later are "
            "watched too; at the end, how many events the processes dropped because nfcctl "
            "did not read them in time",
            {{"nfcctl monitor", "one line per call, as it ends"},
             {"nfcctl --json monitor", "one JSON object per call (as nfcctl trace --json)"},
             {"nfcctl monitor /tmp/orvek-binder-1000", "the processes of another directory"},
             {"nfcctl monitor --bytes 0", "methods by name only: the least work for them"}});
    monitor->add_option("DIR", monitorDirectory, "the binder directory (absolute or relative)");
    long monitorBytes = ABINDER_HOST_TRACE_MONITOR_MAX_BYTES;
    monitor->add_option("--bytes", monitorBytes,
                        "how much of each request and reply the processes send in hex, for "
                        "the arguments and results (0: methods by name only)")
            ->check(CLI::Range(0L, static_cast<long>(ABINDER_HOST_TRACE_MONITOR_MAX_BYTES)))
            ->capture_default_str();
    for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

    try {
        app.parse(parsedArgc, argv);
    } catch (const CLI::CallForHelp&) {
        showHelp("", app.help("", CLI::AppFormatMode::Normal));
    } catch (const CLI::CallForAllHelp&) {
        showHelp("", app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion&) {
        std::printf("nfcctl %s\n", NFCCTL_VERSION);
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        // A subcommand's --help comes as CallForHelp from that subcommand.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            for (CLI::App* sub : app.get_subcommands()) showHelp(sub->get_name(), sub->help());
            showHelp("", app.help());
        }
        usageFailure(app, error);
    }

    if (*list) commandList();
    // Reads files only: no service, directory or binder thread is needed.
    if (*traceCommand) {
        if ((traceChrome || traceSvg) && (gOptions.json || !traceRecording.empty())) {
            usageError(
                    "trace: --json prints the calls, --chrome and --svg their timeline, --record "
                    "writes a recording; "
                    "choose one");
        }
        using orvek::nfcctl::TraceOutput;
        const TraceOutput output = traceChrome     ? TraceOutput::kChrome
                                   : traceSvg      ? TraceOutput::kSvg
                                   : gOptions.json ? TraceOutput::kJson
                                                   : TraceOutput::kText;
        return orvek::nfcctl::commandTrace(traceFiles, output, traceRecording);
    }
    if (*describeCommand) commandDescribe(describeWhat);
    if (*monitor) {
        // No thread pool: the monitor needs no endpoint of its own, so it never shows in
        // the directory it watches.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        return orvek::nfcctl::runMonitor(
                {gOptions.json, monitorDirectory, static_cast<uint32_t>(monitorBytes)}, stop);
    }
    if (isCall) callWords = callArgs;
    // call names its service itself; set before any binder thread may read it.
    if (*call && !callWords.empty()) gOptions.instance = callWords[0];
    if (*replay) gOptions.instance = replayService;
    std::string why;
    if (!sample::validInstanceName(gOptions.instance, &why)) {
        fail(kExitUsage, "invalid instance name \"" + gOptions.instance + "\": " + why);
    }
    // Blocked before any thread starts, so that only listen's own thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (*listen || *call) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Callbacks (listen) and the nested calls of some control commands arrive on these.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    if (*version) simpleCall("version", "getInterfaceVersion", json::object(), "version");
    if (*hash) simpleCall("hash", "getInterfaceHash", json::object(), "hash");
    if (*getProp) simpleCall("get-prop", "getVendorProp", {{"key", key}}, "value");
    if (*capability) {
        simpleCall("capability", "getNfcChipCapability", {{"query", query}}, "answer");
    }
    if (*setProp) {
        begin("set-prop", "setVendorProp", {{"key", key}, {"value", value}});
        gDocument["key"] = key;
        const NfcService service = findNfc();
        const json stored = callNfc(service, "setVendorProp", json::array({key, value}));
        const json members = {{"result", stored}, {"stored", stored}};
        if (stored != json(true)) {
            finish(kExitFailed, members, "the service did not store \"" + key + "\" (read-only?)");
        }
        if (!gOptions.json) say("stored");
        finish(kExitOk, members);
    }
    if (*ctl) commandCtl(ctlCommand, ctlHex);
    if (*dump) commandDump(sections);
    if (*shell) {
        if (shellAsksHelp) shellHelp(shell->help());
        commandShell(shellArgs);
    }
    if (*listen) commandListen(count, stopSignals);
    if (*call) {
        if (callWords.empty()) {
            usageError("call takes SERVICE METHOD [ARG...] or --raw SERVICE CODE HEX",
                       "try 'nfcctl call --help'");
        }
        if (callRawFlag) {
            if (callWords.size() != 3) {
                usageError("call --raw takes SERVICE CODE HEX", "try 'nfcctl call --help'");
            }
            commandRawCall(callWords[0], callWords[1], callWords[2]);
        }
        if (callWords.size() < 2) {
            usageError("call takes SERVICE METHOD [ARG...]", "try 'nfcctl call --help'");
        }
        commandCall(callWords[0], callWords[1], {callWords.begin() + 2, callWords.end()}, callCount,
                    stopSignals);
    }
    if (*replay) commandReplay(replayPath, replayService, replayClient);
    usageError("no command given");
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing nfcctl meets may end it other than with one of its exit codes.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        fail(kExitFailed, std::string("internal error: ") + e.what());
    } catch (...) {
        fail(kExitFailed, "internal error");
    }
}
