// Recording and replay with real processes: the sample client's exchange with the sample
// service, traced with its bytes, recorded by `nfcctl trace --record` and replayed by
// `nfcctl replay` against fresh services.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Processes.h"

namespace orvek::nfc_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests drive real child processes. A sample service and client are started with tracing
// switched on through the environment, `nfcctl trace --record` turns the trace into a recording,
// and `nfcctl replay` sends that recording to a service started under another instance name. The
// fixture holds the helpers for these steps and the temporary directory for traces and recordings.
// Order matters: the traced processes must have ended before the trace is read, and a replay needs
// a service whose state has not been moved by an earlier one.
constexpr const char kInstancePrefix[] = "vendor.orvek.hardware.nfc.IOvNfc/replay-";

// Services get different suffixes, so two that run at once in one test do not claim the same name:
// "fresh" and "fresh-json" become .../replay-fresh and .../replay-fresh-json.
std::string instance(const char* name) { return std::string(kInstancePrefix) + name; }

class ReplayTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no process is started with
    // paths in a directory that was not made.
    void SetUp() override { ASSERT_TRUE(dir_.error().empty()) << dir_.error(); }

    // Runs the sample client against a sample service with both processes tracing into
    // one file, the first `bytes` of every request and reply included; the trace's path.
    std::string traceTheDemo(const char* bytes) {
        // The byte limit goes into the file name and the instance name: "16" gives demo-16.trace
        // and replay-demo-16.
        const std::string trace = dir_.path() + "/demo-" + bytes + ".trace";
        const std::string name = instance((std::string("demo-") + bytes).c_str());
        // The children take these settings from the environment they inherit, so both variables
        // must be set before startService and runToEnd.
        setenv("BINDER_HOST_TRACE", trace.c_str(), 1);
        setenv("BINDER_HOST_TRACE_BYTES", bytes, 1);
        std::string error;
        std::unique_ptr<ChildProcess> service = startService({"--instance", name}, &error);
        // The client is not run without a service; an empty Finished then stands in for its
        // result, and the null check below ends the helper before that result is looked at.
        const Finished client =
                service ? runToEnd({NFC_CLIENT_PATH, "--instance", name}) : Finished{};
        // Cleared before the checks and the early return, so on both paths the nfcctl runs and
        // services started later do not trace into this file.
        unsetenv("BINDER_HOST_TRACE");
        unsetenv("BINDER_HOST_TRACE_BYTES");
        // ASSERT_ macros return without a value and so do not compile in a function that returns a
        // string; hence EXPECT_ and the return by hand.
        EXPECT_NE(service, nullptr) << error;
        if (!service) return trace;
        EXPECT_EQ(client.exitCode, std::optional<int>(0)) << client.transcript;
        // The service is stopped before the path is handed back, so the trace has no writer left
        // when nfcctl reads it.
        EXPECT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
        return trace;
    }

    // The demo's exchange as a recording.
    std::string recordTheDemo() {
        // 1048576 bytes, or 1 MiB, per request and reply keeps the calls whole. With a limit of 16
        // the recorder refuses the trace, as ATraceWithCutCallsIsNotRecorded shows.
        const std::string trace = traceTheDemo("1048576");
        const std::string recording = dir_.path() + "/demo.rec";
        const Finished recorded = runToEnd({NFCCTL_PATH, "trace", "--record", recording, trace});
        EXPECT_EQ(recorded.exitCode, std::optional<int>(0)) << recorded.transcript;
        return recording;
    }

    // A fresh sample service, after `before` (nfcctl commands on it).
    std::unique_ptr<ChildProcess> freshService(
            const std::string& name, const std::vector<std::vector<std::string>>& before = {}) {
        std::string error;
        // The result is null when the start fails, so callers must test it with ASSERT_NE before
        // they dereference it.
        std::unique_ptr<ChildProcess> service = startService({"--instance", name}, &error);
        EXPECT_NE(service, nullptr) << error;
        for (const std::vector<std::string>& args : before) {
            // {"ctl", "SET_POWER_MODE", "00"} becomes `nfcctl --instance NAME ctl SET_POWER_MODE
            // 00`. The commands run one after another, and the service has been through them by
            // the time it is returned.
            std::vector<std::string> argv = {NFCCTL_PATH, "--instance", name};
            argv.insert(argv.end(), args.begin(), args.end());
            const Finished setup = runToEnd(argv);
            EXPECT_EQ(setup.exitCode, std::optional<int>(0)) << setup.transcript;
        }
        return service;
    }

    // GoogleTest builds a new fixture object for each test, so tests can reuse file names such as
    // demo.rec without meeting each other's files.
    orvek_test::TempDir dir_;
};

TEST_F(ReplayTest, TheDemosClientReplaysAgainstAFreshServiceWithoutADifference) {
    const std::string recording = recordTheDemo();
    const std::string name = instance("fresh");
    std::unique_ptr<ChildProcess> service = freshService(name);
    ASSERT_NE(service, nullptr);
    const Finished replay = runToEnd({NFCCTL_PATH, "replay", recording, name});
    EXPECT_EQ(replay.exitCode, std::optional<int>(0)) << replay.transcript;
    EXPECT_THAT(replay.out, Not(HasSubstr("differs:"))) << replay.transcript;
    // Every call of the client's own, the version and hash to the last unregisterCallback.
    EXPECT_THAT(replay.out, HasSubstr("replies compared: none differs")) << replay.transcript;
    EXPECT_EQ(replay.err, "") << replay.transcript;
    // The replay changed the service's state as the client did: JSON against another.
    const std::string again = instance("fresh-json");
    // A second service, because the first has already been through the recorded calls and would
    // start this replay from the state they left.
    std::unique_ptr<ChildProcess> second = freshService(again);
    ASSERT_NE(second, nullptr);
    // This variable hides the alias `json` for the rest of the test, which is why the type is
    // spelled nlohmann::json below.
    const Finished json = runToEnd({NFCCTL_PATH, "--json", "replay", recording, again});
    EXPECT_EQ(json.exitCode, std::optional<int>(0)) << json.transcript;
    // With exceptions off, text that is not JSON gives a discarded value, which is_object() then
    // rejects with the transcript at hand.
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.transcript;
    EXPECT_EQ(document["result"]["differences"], 0);
    // The client's calls: the platform's interface query as the client's binder took its
    // class, version, hash, registerCallback, 6 property calls, 2 capability calls, 8
    // control commands, unregisterCallback.
    EXPECT_EQ(document["result"]["compared"], 21) << json.out;
    // An empty object means that no recorded call was left out of the comparison.
    EXPECT_EQ(document["result"]["skipped"], nlohmann::json::object()) << json.out;
    EXPECT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
    EXPECT_EQ(stopProcess(*second), std::optional<int>(0)) << second->transcript();
}

TEST_F(ReplayTest, AServiceThatAnswersOneMethodDifferentlyIsReported) {
    const std::string recording = recordTheDemo();
    const std::string name = instance("off");
    // The same service with its controller off before the client comes: SET_POWER_MODE
    // answers the previous mode "off" where the recording has "idle"; nothing else differs.
    std::unique_ptr<ChildProcess> service = freshService(name, {{"ctl", "SET_POWER_MODE", "00"}});
    ASSERT_NE(service, nullptr);
    const Finished replay = runToEnd({NFCCTL_PATH, "replay", recording, name});
    // Exit code 1 stands for a replay that ran and found differences; 0, in the test above, for
    // one that found none.
    EXPECT_EQ(replay.exitCode, std::optional<int>(1)) << replay.transcript;
    // The text stops at "(call " so that the test does not depend on what is printed about the
    // call after that.
    EXPECT_THAT(replay.out, HasSubstr(" IOvNfc.halNfcCtl(command=3, request=\"02\") (call "))
            << replay.transcript;
    // The reply carries the mode before the change: "01" in the recording, "00" here because
    // freshService had just set it.
    EXPECT_THAT(replay.out, HasSubstr("\n  expected: \"01\"\n  got:      \"00\"\n"))
            << replay.transcript;
    EXPECT_THAT(replay.out, HasSubstr("replies compared: 1 differs")) << replay.transcript;
    // With a difference the verdict also goes to stderr, which the test without differences
    // expects to be empty.
    EXPECT_THAT(replay.err, HasSubstr("nfcctl: 1 of 21 replies differ from the recording"))
            << replay.transcript;

    // Again from the start, as JSON: one object per difference, then the document.
    const std::string again = instance("off-json");
    // The first service can't serve again: the replayed SET_POWER_MODE with "02" has moved it away
    // from "00", so the expected difference would not come up the same way.
    std::unique_ptr<ChildProcess> second = freshService(again, {{"ctl", "SET_POWER_MODE", "00"}});
    ASSERT_NE(second, nullptr);
    const Finished json = runToEnd({NFCCTL_PATH, "--json", "replay", recording, again});
    EXPECT_EQ(json.exitCode, std::optional<int>(1)) << json.transcript;
    std::vector<nlohmann::json> lines;
    std::istringstream out(json.out);
    // The output is one JSON document per line, not a single document, so the lines are parsed one
    // by one.
    for (std::string line; std::getline(out, line);) {
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
        ASSERT_TRUE(lines.back().is_object()) << line;
    }
    // One difference plus the closing document. The size is asserted because lines[0] and lines[1]
    // are used without further checks.
    ASSERT_EQ(lines.size(), 2u) << json.out;
    const nlohmann::json& difference = lines[0];
    EXPECT_EQ(difference["interface"], "IOvNfc");
    EXPECT_EQ(difference["method"], "halNfcCtl");
    EXPECT_EQ(difference["arguments"], (nlohmann::json{{"command", 3}, {"request", "02"}}));
    EXPECT_EQ(difference["expected"], (nlohmann::json{{"outcome", "ok"}, {"result", "01"}}));
    EXPECT_EQ(difference["got"], (nlohmann::json{{"outcome", "ok"}, {"result", "00"}}));
    EXPECT_EQ(lines[1]["command"], "replay");
    EXPECT_EQ(lines[1]["exit_code"], 1);
    EXPECT_EQ(lines[1]["result"]["differences"], 1);
    EXPECT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
    EXPECT_EQ(stopProcess(*second), std::optional<int>(0)) << second->transcript();
}

TEST_F(ReplayTest, ATraceWithCutCallsIsNotRecorded) {
    // At least one request or reply of the demo is longer than 16 bytes, so this trace holds calls
    // whose bytes are cut.
    const std::string trace = traceTheDemo("16");
    const std::string recording = dir_.path() + "/cut.rec";
    const Finished recorded = runToEnd({NFCCTL_PATH, "trace", "--record", recording, trace});
    EXPECT_EQ(recorded.exitCode, std::optional<int>(1)) << recorded.transcript;
    EXPECT_THAT(recorded.err, HasSubstr("trace again with BINDER_HOST_TRACE_BYTES="))
            << recorded.transcript;
    // access() gives 0 when the file exists. A refusal must not leave a partial file that a later
    // replay could take for a full recording.
    EXPECT_NE(access(recording.c_str(), F_OK), 0) << "a refused trace left a recording";
}

TEST_F(ReplayTest, WhatCannotBeReplayedIsAUsageErrorAMissingServiceOrATimeout) {
    const std::string garbage = dir_.path() + "/garbage.rec";
    {
        // The inner block closes the file through fclose at its end. Without that, the text could
        // still sit in the stdio buffer when nfcctl opens the file.
        std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(garbage.c_str(), "w"), fclose);
        ASSERT_NE(file, nullptr);
        fputs("binder_host: t=1.0 pid=1 tid=1 event=send\n", file.get());
    }
    const std::string recording = recordTheDemo();
    const std::string name = instance("usage");
    std::unique_ptr<ChildProcess> service = freshService(name);
    ASSERT_NE(service, nullptr);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* err;
    };
    // The exit codes tell the causes apart: 2 for arguments or a recording that cannot be used, 3
    // for a service that is not there, and 4, further down, for one that does not answer.
    const std::vector<Row> rows = {
            {"no recording file",
             {"replay", dir_.path() + "/none.rec", name},
             2,
             "cannot read the recording"},
            {"not a recording", {"replay", garbage, name}, 2, "line 1: not JSON"},
            {"a client the recording lacks",
             {"replay", "--client", "1", recording, name},
             2,
             "pid 1 made no call to vendor.orvek.hardware.nfc.IOvNfc in the recording"},
            {"no such service",
             {"--wait-ms", "0", "replay", recording, instance("nobody")},
             3,
             "replay-nobody"},
            {"no service named", {"replay", recording}, 2, "replay takes RECORDING SERVICE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv = {NFCCTL_PATH};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const Finished run = runToEnd(argv);
        EXPECT_EQ(run.exitCode, std::optional<int>(row.exitCode)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr(row.err)) << run.transcript;
    }
    // A service that stopped answering: the replay ends at the bound.
    ASSERT_TRUE(service->signal(SIGSTOP));
    const Finished stopped = runToEnd(
            {NFCCTL_PATH, "--wait-ms", "0", "--timeout", "300", "replay", recording, name});
    EXPECT_EQ(stopped.exitCode, std::optional<int>(4)) << stopped.transcript;
    EXPECT_THAT(stopped.err, HasSubstr("did not answer within 300 ms")) << stopped.transcript;
    // A stopped process cannot carry out its own exit, so it has to run again before stopProcess
    // can see exit code 0.
    ASSERT_TRUE(service->signal(SIGCONT));
    EXPECT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
}

}  // namespace
}  // namespace orvek::nfc_test
