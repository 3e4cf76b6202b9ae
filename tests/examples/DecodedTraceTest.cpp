// The demo traced as a user traces it (the sample service and client writing one trace file
// with their bytes, as demo.sh does with BINDER_HOST_TRACE set), then read back by
// `nfcctl trace`: every call by method name with its arguments, paired across the two
// processes, the callback nested in registerCallback indented, failures with their
// exception.
#include <fstream>
#include <map>
#include <set>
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

constexpr const char* kIOvNfc = "vendor.orvek.hardware.nfc.IOvNfc";
constexpr const char* kCallback = "vendor.orvek.hardware.nfc.IOvNfcClientCallback";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DecodedTraceTest : public ::testing::Test {
protected:
    // The demo's two processes, traced into traceFile_.
    void SetUp() override {
        const std::vector<std::string> environment = {
                "BINDER_HOST_DIR=" + binderDirectory() + "/" + name_,
                "BINDER_HOST_TRACE=" + traceFile_, "BINDER_HOST_TRACE_BYTES=65536"};
        std::string error;
        std::unique_ptr<ChildProcess> service =
                ChildProcess::start({NFC_SERVICE_PATH}, environment, &error);
        ASSERT_NE(service, nullptr) << error;
        ASSERT_TRUE(service->waitForOutput("nfc_service: published", kProcessWait))
                << service->transcript();
        std::unique_ptr<ChildProcess> client =
                ChildProcess::start({NFC_CLIENT_PATH}, environment, &error);
        ASSERT_NE(client, nullptr) << error;
        ASSERT_EQ(client->wait(kProcessWait), std::optional<int>(0)) << client->transcript();
        clientPid_ = client->pid();
        servicePid_ = service->pid();
        // Each side writes a call's line before the call returns, its send after the reply:
        // once both have ended every line is in the file.
        ASSERT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
    }

    // Each test's own, whether the tests run in one process or one each.
    static inline int runs_ = 0;
    const std::string name_ = "demo" + std::to_string(++runs_);
    const std::string traceFile_ = binderDirectory() + "/" + name_ + ".trace";
    pid_t clientPid_ = 0;
    pid_t servicePid_ = 0;
};

TEST_F(DecodedTraceTest, EveryCallIsPairedNamedAndDecodedAndTheCallbackNested) {
    const Finished run = runToEnd({NFCCTL_PATH, "--json", "trace", traceFile_});
    ASSERT_EQ(run.exitCode, std::optional<int>(0)) << run.transcript;
    EXPECT_EQ(run.err, "") << "every line parsed";
    std::vector<json> calls;
    for (const std::string& line : linesOf(run.out)) calls.push_back(json::parse(line));
    ASSERT_FALSE(calls.empty());

    std::map<std::string, json> byId;
    std::multiset<std::string> methods;
    for (const json& c : calls) {
        SCOPED_TRACE(c.dump());
        ASSERT_TRUE(c["call"].is_string());
        EXPECT_TRUE(byId.emplace(c["call"].get<std::string>(), c).second) << "one object a call";
        ASSERT_TRUE(c["client"].is_object()) << "the caller's line is paired";
        ASSERT_TRUE(c["server"].is_object()) << "the callee's line is paired";
        const bool fromClient = c["client"]["pid"] == clientPid_;
        EXPECT_EQ(c["server"]["pid"], fromClient ? servicePid_ : clientPid_);
        EXPECT_EQ(c["interface"], fromClient ? kIOvNfc : kCallback);
        ASSERT_TRUE(c["method"].is_string()) << "named by the description";
        methods.insert(c["interface"].get<std::string>() + "." + c["method"].get<std::string>());
        EXPECT_TRUE(c["arguments"].is_object()) << "decoded from the traced bytes";
        EXPECT_EQ(c["status"], 0);
        // The callee's serving lies inside the caller's wait for it.
        EXPECT_LE(c["server_duration_us"].get<int64_t>(), c["duration_us"].get<int64_t>());
    }
    for (const char* method :
         {"getInterfaceVersion", "getInterfaceHash", "registerCallback", "getVendorProp",
          "setVendorProp", "getNfcChipCapability", "halNfcCtl", "unregisterCallback"}) {
        EXPECT_GE(methods.count(std::string(kIOvNfc) + "." + method), 1u) << method;
    }
    for (const char* method : {"sendEvent", "sendData", "OvFetchSystemProp", "interface"}) {
        EXPECT_GE(methods.count(std::string(kCallback) + "." + method), 1u) << method;
    }

    // The service asks the callback's interface while it serves registerCallback.
    std::vector<json> nested;
    for (const json& c : calls) {
        if (c["depth"] != 0) nested.push_back(c);
    }
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0]["method"], "interface");
    EXPECT_EQ(nested[0]["depth"], 1);
    ASSERT_TRUE(nested[0]["parent"].is_string());
    const json& parent = byId[nested[0]["parent"].get<std::string>()];
    EXPECT_EQ(parent["method"], "registerCallback");
    EXPECT_EQ(parent["arguments"]["callback"], json({{"binder", "object"}}));

    // The property the client finds missing, and the control command it made up.
    std::vector<json> failures;
    for (const json& c : calls) {
        if (c["outcome"] == "exception") failures.push_back(c);
    }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0]["method"], "getVendorProp");
    EXPECT_EQ(failures[0]["arguments"]["key"], "vendor.nfc.missing");
    EXPECT_EQ(failures[0]["exception"], json({{"code", -8},
                                              {"name", "EX_SERVICE_SPECIFIC"},
                                              {"service_specific", 1},
                                              {"message", "no property \"vendor.nfc.missing\""}}));
    EXPECT_EQ(failures[0]["result"], nullptr);
    EXPECT_EQ(failures[1]["method"], "halNfcCtl");
    EXPECT_EQ(failures[1]["exception"]["name"], "EX_UNSUPPORTED_OPERATION");
}

TEST_F(DecodedTraceTest, TheTextShowsEachCallAsACallWithItsOutcomeNestedByIndentation) {
    const Finished run = runToEnd({NFCCTL_PATH, "trace", traceFile_});
    ASSERT_EQ(run.exitCode, std::optional<int>(0)) << run.transcript;
    const std::string client = std::to_string(clientPid_);
    const std::string service = std::to_string(servicePid_);
    const std::vector<std::string> lines = linesOf(run.out);
    const auto lineWith = [&](const std::string& text) -> std::string {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return line;
        }
        ADD_FAILURE() << "no line with " << text << " in\n" << run.out;
        return "";
    };
    EXPECT_THAT(lineWith("IOvNfc.getVendorProp(key=\"persist.vendor.nfc.rf_power\") -> \"high\""),
                HasSubstr(" " + client + " -> " + service + "  IOvNfc."));
    EXPECT_THAT(lineWith("IOvNfc.registerCallback(callback=binder) -> ok"),
                HasSubstr(client + " -> " + service + "  IOvNfc.registerCallback"));
    EXPECT_THAT(lineWith("IOvNfcClientCallback.interface()"),
                HasSubstr(service + " -> " + client + "    IOvNfcClientCallback.interface()"))
            << "one level in: two more spaces";
    EXPECT_THAT(lineWith("IOvNfcClientCallback.sendEvent(event=OPEN_COMPLETE, status=OK) -> ok"),
                HasSubstr(service + " -> " + client + "  IOvNfcClientCallback.sendEvent"));
    lineWith(
            "IOvNfc.getVendorProp(key=\"vendor.nfc.missing\") -> EX_SERVICE_SPECIFIC 1: \"no "
            "property \\\"vendor.nfc.missing\\\"\"");
    lineWith(
            "IOvNfc.halNfcCtl(command=127, request=\"\") -> EX_UNSUPPORTED_OPERATION: \"unknown "
            "control command 127\"");
    for (const std::string& line : lines) EXPECT_THAT(line, HasSubstr(" µs"));
}

TEST(DecodedTraceFiles, NoFileOrAFileThatCannotBeReadIsAUsageError) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        const char* complaint;
    };
    const std::vector<Case> cases = {
            {"no file", {NFCCTL_PATH, "trace"}, "trace takes one FILE or more"},
            {"a missing file",
             {NFCCTL_PATH, "trace", binderDirectory() + "/no-such.trace"},
             "no-such.trace: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runToEnd(c.argv);
        EXPECT_EQ(run.exitCode, std::optional<int>(2)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr(c.complaint));
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace orvek::nfc_test
