// nfcctl: pokes a running IOvNfc service from the command line. See usage() for the
// commands; every result goes to stdout, every complaint to stderr.
//
// Exit codes: 0 done; 1 the service refused the call or the call failed on the way;
// 2 usage error (unknown command, bad arguments, malformed hex, invalid instance name);
// 3 no such service.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

#include "Console.h"
#include "ControlCommands.h"
#include "Hex.h"
#include "HostDiagnostics.h"
#include "OvNfcClientCallback.h"
#include "ServiceDirectory.h"
#include "ShellCommand.h"
#include "StatusText.h"

namespace {

namespace sample = orvek::nfc_sample;
using aidl::vendor::orvek::hardware::nfc::IOvNfc;
using orvek::nfc_sample::complain;
using orvek::nfc_sample::say;

constexpr const char kDefaultInstance[] = "vendor.orvek.hardware.nfc.IOvNfc/default";
constexpr long kDefaultWaitMs = 1000;
constexpr long kMaxWaitMs = 600000;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoService = 3;

void usage(FILE* to) {
    std::fprintf(
            to,
            "usage: nfcctl [--instance NAME] [--wait-ms MS] COMMAND [ARGS...]\n"
            "\n"
            "Talks to a running IOvNfc service (default instance %s).\n"
            "\n"
            "commands:\n"
            "  list                    the published service instances\n"
            "  version                 the service's interface version\n"
            "  hash                    the service's interface hash\n"
            "  ctl CMD [HEX]           halNfcCtl: CMD is a number (12, 0x0c) or a name\n"
            "                          (ECHO, GET_FIRMWARE, SET_POWER_MODE, SEND_TO_CLIENT,\n"
            "                          FETCH_SYSTEM_PROP, RF_FIELD); HEX the payload, as\n"
            "                          \"deadbeef\", \"de:ad:be:ef\" or \"0xde ad\" (none: empty)\n"
            "  get-prop KEY            getVendorProp\n"
            "  set-prop KEY VALUE      setVendorProp\n"
            "  capability QUERY        getNfcChipCapability\n"
            "  dump [SECTION...]       the service's dump\n"
            "  shell ARGS...           the service's shell command (try: shell help)\n"
            "  listen [--count N]      register a callback and print what the service sends\n"
            "                          until interrupted (Ctrl-C), or until N callbacks\n"
            "\n"
            "options:\n"
            "  --instance NAME  service instance\n"
            "  --wait-ms MS     how long to wait for the service, 0 to %ld (default %ld)\n"
            "  --help           this text\n"
            "\n"
            "Exit codes: 0 done, 1 the call failed, 2 usage error, 3 no such service.\n",
            kDefaultInstance, kMaxWaitMs, kDefaultWaitMs);
}

// A command-line failure: the message is printed, usage hinted, exit code 2.
int usageError(const std::string& message) {
    complain(message);
    complain("try 'nfcctl --help'");
    return kExitUsage;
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

// Prints a failed call and gives the exit code for it.
int callFailed(const std::string& call, const ndk::OwnedAStatus& status) {
    complain(call + " failed: " + sample::describeStatus(status.rawHandle()));
    return kExitFailed;
}

bool isOk(const ndk::OwnedAStatus& status) { return AStatus_isOk(status.rawHandle()); }

struct Connection {
    ndk::SpAIBinder binder;
    std::shared_ptr<IOvNfc> service;
};

// Finds the service within the wait; on failure prints why and sets *exitCode.
std::optional<Connection> connect(const std::string& instance, long waitMs, int* exitCode) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    Connection connection;
    while (true) {
        connection.binder = ndk::SpAIBinder(AServiceManager_checkService(instance.c_str()));
        if (connection.binder.rawHandle() != nullptr) break;
        if (std::chrono::steady_clock::now() >= deadline || sample::lookupHopeless(instance)) {
            complain(sample::lookupProblem(instance, waitMs) +
                     "; 'nfcctl list' shows what is published");
            *exitCode = kExitNoService;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    connection.service = IOvNfc::fromBinder(connection.binder);
    if (!connection.service) {
        complain("\"" + instance + "\" is not an " + IOvNfc::descriptor);
        *exitCode = kExitFailed;
        return std::nullopt;
    }
    return connection;
}

int commandList() {
    std::string error;
    std::optional<std::vector<std::string>> names = sample::listPublishedServices(&error);
    if (!names) {
        complain(error);
        return kExitNoService;
    }
    for (const std::string& name : *names) say(name);
    return kExitOk;
}

int commandCtl(IOvNfc& service, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return usageError("ctl takes CMD and optional HEX");
    long command = 0;
    if (std::optional<int32_t> named = sample::controlCommandFromName(args[0])) {
        command = *named;
    } else if (!parseNumber(args[0], INT32_MIN, INT32_MAX, &command)) {
        return usageError("ctl: \"" + args[0] + "\" is neither a number nor a command name");
    }
    std::vector<uint8_t> payload;
    std::string error;
    if (args.size() == 2 && !sample::parseHex(args[1], &payload, &error)) {
        return usageError("ctl: " + error);
    }
    std::vector<uint8_t> answer;
    ndk::OwnedAStatus status = service.halNfcCtl(static_cast<int32_t>(command), payload, &answer);
    if (!isOk(status)) return callFailed("halNfcCtl", status);
    say(answer.empty() ? "" : sample::formatHex(answer));
    return kExitOk;
}

// The listener's wake-ups: a callback arrived, a stop signal came, or the service died.
// Lives for the whole process, since the signal thread and the death recipient refer to it.
struct ListenState {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t received = 0;     // guarded by mutex
    bool stop = false;         // guarded by mutex
    bool serviceDied = false;  // guarded by mutex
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

int commandListen(const Connection& connection, const std::vector<std::string>& args,
                  const sigset_t& stopSignals) {
    long count = 0;  // 0: until interrupted
    if (args.size() == 2 && args[0] == "--count") {
        if (!parseNumber(args[1], 1, 1000000, &count)) {
            return usageError("listen: --count takes a number from 1 to 1000000");
        }
    } else if (!args.empty()) {
        return usageError("listen takes only --count N");
    }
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
    AIBinder_linkToDeath(connection.binder.rawHandle(), recipient, nullptr);

    auto callback =
            ndk::SharedRefBase::newShared<sample::OvNfcClientCallback>([](const std::string& line) {
                say(line);
                ListenState& s = listenState();
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    ++s.received;
                }
                s.changed.notify_all();
            });
    ndk::OwnedAStatus status = connection.service->registerCallback(callback);
    if (!isOk(status)) {
        AIBinder_unlinkToDeath(connection.binder.rawHandle(), recipient, nullptr);
        AIBinder_DeathRecipient_delete(recipient);
        return callFailed("registerCallback", status);
    }
    complain("listening; Ctrl-C stops");
    bool died = false;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.changed.wait(lock, [&] {
            return state.stop || state.serviceDied ||
                   (count > 0 && state.received >= static_cast<uint64_t>(count));
        });
        died = state.serviceDied;
    }
    int exitCode = kExitOk;
    if (died) {
        complain("the service died");
        exitCode = kExitFailed;
    } else {
        ndk::OwnedAStatus unregistered = connection.service->unregisterCallback();
        if (!isOk(unregistered)) exitCode = callFailed("unregisterCallback", unregistered);
    }
    AIBinder_unlinkToDeath(connection.binder.rawHandle(), recipient, nullptr);
    AIBinder_DeathRecipient_delete(recipient);
    return exitCode;
}

int runServiceCommand(const Connection& connection, const std::string& command,
                      const std::vector<std::string>& args, const sigset_t& stopSignals) {
    IOvNfc& service = *connection.service;
    auto noArgs = [&]() { return args.empty(); };
    if (command == "version") {
        if (!noArgs()) return usageError("version takes no arguments");
        int32_t version = 0;
        ndk::OwnedAStatus status = service.getInterfaceVersion(&version);
        if (!isOk(status)) return callFailed("getInterfaceVersion", status);
        say(std::to_string(version));
        return kExitOk;
    }
    if (command == "hash") {
        if (!noArgs()) return usageError("hash takes no arguments");
        std::string hash;
        ndk::OwnedAStatus status = service.getInterfaceHash(&hash);
        if (!isOk(status)) return callFailed("getInterfaceHash", status);
        say(hash);
        return kExitOk;
    }
    if (command == "ctl") return commandCtl(service, args);
    if (command == "get-prop") {
        if (args.size() != 1) return usageError("get-prop takes KEY");
        std::string value;
        ndk::OwnedAStatus status = service.getVendorProp(args[0], &value);
        if (!isOk(status)) return callFailed("getVendorProp", status);
        say(value);
        return kExitOk;
    }
    if (command == "set-prop") {
        if (args.size() != 2) return usageError("set-prop takes KEY VALUE");
        bool stored = false;
        ndk::OwnedAStatus status = service.setVendorProp(args[0], args[1], &stored);
        if (!isOk(status)) return callFailed("setVendorProp", status);
        if (!stored) {
            complain("the service did not store \"" + args[0] + "\" (read-only?)");
            return kExitFailed;
        }
        say("stored");
        return kExitOk;
    }
    if (command == "capability") {
        if (args.size() != 1) return usageError("capability takes QUERY");
        std::string answer;
        ndk::OwnedAStatus status = service.getNfcChipCapability(args[0], &answer);
        if (!isOk(status)) return callFailed("getNfcChipCapability", status);
        say(answer);
        return kExitOk;
    }
    if (command == "dump") {
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::fflush(stdout);
        const binder_status_t status =
                AIBinder_dump(connection.binder.rawHandle(), STDOUT_FILENO, argv.data(),
                              static_cast<uint32_t>(argv.size()));
        if (status != STATUS_OK) {
            complain("dump failed: " + sample::statusCodeName(status));
            return kExitFailed;
        }
        return kExitOk;
    }
    if (command == "shell") {
        if (args.empty())
            return usageError("shell takes the command's arguments (try: shell help)");
        std::fflush(stdout);
        std::fflush(stderr);
        const binder_status_t status = sample::runShellCommand(
                connection.binder.rawHandle(), STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, args);
        if (status != STATUS_OK) {
            complain("shell command failed: " + sample::statusCodeName(status));
            return kExitFailed;
        }
        return kExitOk;
    }
    if (command == "listen") return commandListen(connection, args, stopSignals);
    return usageError("unknown command \"" + command + "\"");
}

bool isServiceCommand(const std::string& command) {
    static const char* const kCommands[] = {"version",    "hash", "ctl",   "get-prop", "set-prop",
                                            "capability", "dump", "shell", "listen"};
    for (const char* known : kCommands) {
        if (command == known) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    sample::setConsoleProgram("nfcctl", false);
    std::string instance = kDefaultInstance;
    long waitMs = kDefaultWaitMs;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return kExitOk;
        }
        if (arg.rfind("-", 0) != 0) break;
        if ((arg == "--instance" || arg == "--wait-ms") && i + 1 >= argc) {
            return usageError(arg + " needs a value");
        }
        if (arg == "--instance") {
            instance = argv[++i];
        } else if (arg == "--wait-ms") {
            if (!parseNumber(argv[++i], 0, kMaxWaitMs, &waitMs)) {
                return usageError("--wait-ms takes a number from 0 to " +
                                  std::to_string(kMaxWaitMs));
            }
        } else {
            return usageError("unknown option \"" + arg + "\"");
        }
    }
    if (i >= argc) return usageError("no command given");
    const std::string command = argv[i++];
    const std::vector<std::string> args(argv + i, argv + argc);

    if (command == "help") {
        usage(stdout);
        return kExitOk;
    }
    if (command == "list") {
        if (!args.empty()) return usageError("list takes no arguments");
        return commandList();
    }
    if (!isServiceCommand(command)) return usageError("unknown command \"" + command + "\"");
    std::string why;
    if (!sample::validInstanceName(instance, &why)) {
        return usageError("invalid instance name \"" + instance + "\": " + why);
    }

    // Blocked before any thread starts, so that only listen's own thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (command == "listen") pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Callbacks (listen) and the nested calls of some control commands arrive on these.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    int exitCode = kExitOk;
    std::optional<Connection> connection = connect(instance, waitMs, &exitCode);
    if (!connection) return exitCode;
    return runServiceCommand(*connection, command, args, stopSignals);
}
