// nfcctl monitor against processes already running: started after the service, it shows the
// next client's calls as they happen; stopped, it never holds the service up and is told
// what it missed; a process of another user cannot attach.
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_manager.h>
#include <ndk/binder_auto_utils.h>

#include "Processes.h"
#include "socket/frame.h"

namespace orvek::nfc_test {
namespace {

using aidl::vendor::orvek::hardware::nfc::IOvNfc;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The calls a monitor printed with --json, one object each.
std::vector<json> callsOf(const std::string& out) {
    std::vector<json> calls;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) calls.push_back(std::move(parsed));
    }
    return calls;
}

bool sideIs(const json& call, const char* side, pid_t pid) {
    return call[side].is_object() && call[side].value("pid", 0) == pid;
}

// The calls of `method` that process `server` served (its own line was seen).
std::size_t served(const std::vector<json>& calls, const std::string& method, pid_t server) {
    std::size_t count = 0;
    for (const json& call : calls) {
        if (call.value("method", "") == method && sideIs(call, "server", server)) ++count;
    }
    return count;
}

// What process `pid` said it dropped, as the monitor noted it on stderr.
uint64_t droppedBy(const std::string& err, pid_t pid) {
    uint64_t dropped = 0;
    const std::string note = "nfcctl monitor: pid " + std::to_string(pid) + " dropped ";
    std::istringstream stream(err);
    for (std::string line; std::getline(stream, line);) {
        if (line.rfind(note, 0) == 0) dropped += std::stoull(line.substr(note.size()));
    }
    return dropped;
}

// Collects the monitor's output until `done` holds for its lines, at most `patience`.
bool waitForCalls(ChildProcess& monitor, const std::function<bool(const std::vector<json>&)>& done,
                  std::chrono::milliseconds patience = kProcessWait) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done(callsOf(monitor.out()))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Nothing prints this: it only reads what arrives for a while.
        monitor.waitForOutput("\x01", std::chrono::milliseconds(50));
    }
    return true;
}

std::unique_ptr<ChildProcess> startMonitor(const std::vector<std::string>& prefix,
                                           const std::string& directory, std::string* error) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {NFCCTL_PATH, "--json", "monitor", directory});
    orvek_test::SpawnOptions options;
    options.argv = argv;
    return ChildProcess::start(options, error);
}

bool isOk(const ndk::OwnedAStatus& status) { return AStatus_isOk(status.rawHandle()); }

// The client in this process: the service, looked up by name.
std::shared_ptr<IOvNfc> connect(const std::string& instance) {
    ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
    return binder.rawHandle() == nullptr ? nullptr : IOvNfc::fromBinder(binder);
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance_ = "vendor.orvek.hardware.nfc.IOvNfc/monitored";
        std::string error;
        service_ = startService({"--instance", instance_}, &error);
        ASSERT_NE(service_, nullptr) << error;
        monitor_ = startMonitor({}, binderDirectory(), &error);
        ASSERT_NE(monitor_, nullptr) << error;
        // Attached to the service, which was running before the monitor started.
        ASSERT_TRUE(monitor_->waitForOutput(
                "attached to pid " + std::to_string(service_->pid()) + "\n", kProcessWait,
                /*onStderr=*/true))
                << monitor_->transcript();
    }
    void TearDown() override {
        if (monitor_) {
            monitor_->signal(SIGCONT);
            monitor_->signal(SIGINT);
            EXPECT_EQ(monitor_->wait(kProcessWait), std::optional<int>(0))
                    << "Ctrl-C ends the monitor cleanly\n"
                    << monitor_->transcript();
        }
        if (service_) {
            EXPECT_EQ(stopProcess(*service_), std::optional<int>(0)) << service_->transcript();
        }
    }

    std::string instance_;
    std::unique_ptr<ChildProcess> service_;
    std::unique_ptr<ChildProcess> monitor_;
};

TEST_F(MonitorTest, StartedAfterTheServiceItShowsTheNextClientsCallsLive) {
    const pid_t service = service_->pid();
    std::string error;
    std::unique_ptr<ChildProcess> client = ChildProcess::start(
            {NFCCTL_PATH, "--instance", instance_, "get-prop", "ro.vendor.nfc.chip"},
            {"BINDER_HOST_DIR=" + binderDirectory()}, &error);
    ASSERT_NE(client, nullptr) << error;
    // Named and decoded as they happen: the service's side is there whether or not the
    // client, new, was attached to in time for its first calls.
    ASSERT_TRUE(waitForCalls(*monitor_, [&](const std::vector<json>& calls) {
        return served(calls, "getVendorProp", service) == 1;
    })) << monitor_->transcript();
    ASSERT_EQ(client->wait(kProcessWait), std::optional<int>(0)) << client->transcript();
    EXPECT_EQ(client->out(), "OV-N7\n");
    for (const json& call : callsOf(monitor_->out())) {
        if (call.value("method", "") != "getVendorProp") continue;
        EXPECT_EQ(call.value("interface", ""), "vendor.orvek.hardware.nfc.IOvNfc");
        EXPECT_EQ(call.value("outcome", ""), "ok");
        // The monitor asked the service for the calls' bytes: arguments and result decoded.
        EXPECT_EQ(call["arguments"], json({{"key", "ro.vendor.nfc.chip"}})) << call.dump();
        EXPECT_EQ(call["result"], json("OV-N7")) << call.dump();
        EXPECT_FALSE(call["client"].is_object() && !sideIs(call, "client", client->pid()))
                << call.dump();
    }

    // A process that appears later is watched too: a client that stays, whose callback the
    // service calls, shows that call from both sides, paired.
    std::unique_ptr<ChildProcess> listener =
            ChildProcess::start({NFCCTL_PATH, "--instance", instance_, "listen"},
                                {"BINDER_HOST_DIR=" + binderDirectory()}, &error);
    ASSERT_NE(listener, nullptr) << error;
    ASSERT_TRUE(listener->waitForOutput("listening", kProcessWait, true)) << listener->transcript();
    ASSERT_TRUE(monitor_->waitForOutput("attached to pid " + std::to_string(listener->pid()) + "\n",
                                        kProcessWait, /*onStderr=*/true))
            << monitor_->transcript();
    const Finished send =
            runToEnd({NFCCTL_PATH, "--instance", instance_, "ctl", "SEND_TO_CLIENT", "cafe"});
    ASSERT_EQ(send.exitCode, std::optional<int>(0)) << send.transcript;
    ASSERT_TRUE(waitForCalls(*monitor_, [&](const std::vector<json>& calls) {
        for (const json& call : calls) {
            if (call.value("method", "") == "sendData" && sideIs(call, "client", service) &&
                sideIs(call, "server", listener->pid())) {
                return true;
            }
        }
        return false;
    })) << monitor_->transcript();
    ASSERT_TRUE(listener->signal(SIGINT));
    EXPECT_EQ(listener->wait(kProcessWait), std::optional<int>(0)) << listener->transcript();

    monitor_->signal(SIGINT);
    ASSERT_EQ(monitor_->wait(kProcessWait), std::optional<int>(0)) << monitor_->transcript();
    EXPECT_THAT(monitor_->err(), Not(HasSubstr("dropped"))) << monitor_->transcript();
    monitor_.reset();
}

TEST_F(MonitorTest, AStoppedMonitorNeverHoldsTheServiceAndIsToldHowManyEventsItMissed) {
    const std::shared_ptr<IOvNfc> nfc = connect(instance_);
    ASSERT_NE(nfc, nullptr);
    std::string value;
    ASSERT_TRUE(isOk(nfc->getVendorProp("ro.vendor.nfc.chip", &value)));  // connections made
    ASSERT_TRUE(monitor_->signal(SIGSTOP));
    // Many more lines than the monitor's socket holds; the service would stop answering
    // here if it waited for its monitor.
    constexpr int kCalls = 3000;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(isOk(nfc->getVendorProp("ro.vendor.nfc.chip", &value))) << "call " << i;
    }
    ASSERT_TRUE(monitor_->signal(SIGCONT));
    ASSERT_TRUE(isOk(nfc->getVendorProp("ro.vendor.nfc.chip", &value)));
    // Every call the service served is shown from its side or counted as dropped by it: the
    // first, before the stop; those while stopped; the one after.
    const pid_t service = service_->pid();
    ASSERT_TRUE(waitForCalls(*monitor_,
                             [&](const std::vector<json>& calls) {
                                 return served(calls, "getVendorProp", service) +
                                                droppedBy(monitor_->err(), service) ==
                                        kCalls + 2;
                             }))
            << "shown " << served(callsOf(monitor_->out()), "getVendorProp", service)
            << ", dropped " << droppedBy(monitor_->err(), service) << "\n"
            << monitor_->err();
    EXPECT_GT(droppedBy(monitor_->err(), service), 0u)
            << "the stopped monitor's socket held every line";
    monitor_->signal(SIGINT);
    ASSERT_EQ(monitor_->wait(kProcessWait), std::optional<int>(0)) << monitor_->transcript();
    // Its summary counts what every process it watched dropped (this one's too, if it was
    // watched before the stop).
    EXPECT_THAT(monitor_->err(), HasSubstr("monitor: " +
                                           std::to_string(droppedBy(monitor_->err(), service) +
                                                          droppedBy(monitor_->err(), ::getpid())) +
                                           " events dropped"))
            << monitor_->transcript();
    monitor_.reset();
}

// A raw monitor hello to `endpoint`, from this process: whether the process answered it.
bool monitorHelloAnswered(const std::string& endpoint) {
    using namespace binder_host::ipc;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        struct {
            FrameHeader header;
            HelloPayload hello;
        } hello;
        hello.header.type = static_cast<uint16_t>(FrameType::kHello);
        hello.header.length = sizeof(HelloPayload);
        hello.hello.kind = static_cast<uint32_t>(ConnectionKind::kMonitor);
        hello.hello.token = 0x5eed;
        hello.hello.pid = ::getpid();
        hello.hello.uid = ::geteuid();
        timeval patience{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        FrameHeader answer;
        answered = ::send(fd, &hello, sizeof hello, MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(sizeof hello) &&
                   ::recv(fd, &answer, sizeof answer, MSG_WAITALL) ==
                           static_cast<ssize_t>(sizeof answer) &&
                   answer.type == static_cast<uint16_t>(FrameType::kHelloAck);
    }
    ::close(fd);
    return answered;
}

// The endpoint of process `pid` in `directory`, or empty.
std::string endpointOf(const std::string& directory, pid_t pid) {
    const std::string prefix = "proc." + std::to_string(pid) + ".";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) return {};
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::string(entry->d_name).rfind(prefix, 0) == 0)
            return directory + "/" + entry->d_name;
    }
    return {};
}

TEST(MonitorOfAnotherUser, IsRefusedByTheProcessItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a service as another user";
    if (orvek_test::programsRunUnderEmulator()) {
        GTEST_SKIP() << "setpriv is the build machine's, the service is not";
    }
    std::string error;
    // The same raw hello, from root to root's own service, is answered.
    std::unique_ptr<ChildProcess> own =
            startService({"--instance", "vendor.orvek.hardware.nfc.IOvNfc/own"}, &error);
    ASSERT_NE(own, nullptr) << error;
    EXPECT_TRUE(monitorHelloAnswered(endpointOf(binderDirectory(), own->pid())));
    EXPECT_EQ(stopProcess(*own), std::optional<int>(0)) << own->transcript();

    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // A directory of nobody's, where a service of nobody's runs: root reaches it (the
    // directory's mode does not stop root), so only the process's own check is left.
    orvek_test::TempDir base("orvek-monitor-user");
    ASSERT_FALSE(base.path().empty()) << base.error();
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    const std::string directory = base.path() + "/d";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(::chown(directory.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::vector<std::string> asNobody = {
            "setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    std::vector<std::string> argv = asNobody;
    argv.insert(argv.end(), {NFC_SERVICE_PATH, "--instance", "vendor.orvek.hardware.nfc.IOvNfc/u"});
    std::unique_ptr<ChildProcess> service =
            ChildProcess::start(argv, {"BINDER_HOST_DIR=" + directory}, &error);
    ASSERT_NE(service, nullptr) << error;
    ASSERT_TRUE(service->waitForOutput("nfc_service: published", kProcessWait))
            << service->transcript();
    // setpriv execs the service: same pid.
    const std::string endpoint = endpointOf(directory, service->pid());
    ASSERT_FALSE(endpoint.empty()) << "no endpoint of pid " << service->pid();

    EXPECT_FALSE(monitorHelloAnswered(endpoint)) << "root's monitor of nobody's process";
    // Its own user is let in, by the same process, at the same endpoint.
    std::unique_ptr<ChildProcess> monitor = startMonitor(asNobody, directory, &error);
    ASSERT_NE(monitor, nullptr) << error;
    EXPECT_TRUE(monitor->waitForOutput("attached to pid " + std::to_string(service->pid()) + "\n",
                                       kProcessWait, /*onStderr=*/true))
            << monitor->transcript();
    monitor->signal(SIGINT);
    EXPECT_EQ(monitor->wait(kProcessWait), std::optional<int>(0)) << monitor->transcript();
    // And nobody cannot reach root's directory at all.
    std::unique_ptr<ChildProcess> outsider = startMonitor(asNobody, binderDirectory(), &error);
    ASSERT_NE(outsider, nullptr) << error;
    EXPECT_EQ(outsider->wait(kProcessWait), std::optional<int>(3)) << outsider->transcript();
    EXPECT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
}

}  // namespace
}  // namespace orvek::nfc_test
