// nfcctl against a running nfc_service, each invocation a real process.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "OvNfcClientCallback.h"

#include "Processes.h"

namespace orvek::nfc_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// These tests run nfcctl as a child process, mostly against a service process or a binder
// published by the test itself, and judge it by exit code, stdout and stderr. The fixture starts a
// service under a name made from the test's name. This helper puts that name in front of a row's
// arguments, runToEnd collects the finished run, and runCase compares it with the row. Tests of
// --json parse stdout first and compare members. The command line tests at the end use no fixture,
// because what they check needs no running service.
std::vector<std::string> nfcctl(const std::string& instance, std::vector<std::string> args) {
    // --instance has to come before the row's arguments. After "shell" or "call SERVICE" the
    // remaining words belong to the service or the call, so an option appended at the end would be
    // passed on instead of read by nfcctl.
    std::vector<std::string> argv = {NFCCTL_PATH, "--instance", instance};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Gives a test its own nfc_service process, so properties set and callbacks registered in one test
// are not seen by the next. The service is also checked on the way out: it must still end with
// exit code 0 after whatever the test did to it.
class NfcctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name makes the instance unique. A row test is named like "Runs/get_missing",
        // so its service is "vendor.orvek.hardware.nfc.IOvNfc/Runs/get_missing". nfcctl refuses
        // names longer than 96 characters and the prefix takes 33, which leaves 63 for the name of
        // a test or row.
        instance_ = std::string("vendor.orvek.hardware.nfc.IOvNfc/") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string error;
        service_ = startService({"--instance", instance_}, &error);
        // A fatal failure here makes googletest skip the test body, so the tests may use service_
        // without checking it.
        ASSERT_NE(service_, nullptr) << error;
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, and then there is no process to stop.
        if (!service_) return;
        // An exit by signal or with another code fails the test here, even if each nfcctl run
        // looked right. A test that suspends the service has to continue it before this point,
        // since a suspended process cannot shut itself down.
        EXPECT_EQ(stopProcess(*service_), std::optional<int>(0)) << service_->transcript();
    }

    // The full name, interface and instance, that both the service and the nfcctl runs are given.
    std::string instance_;
    // Null only when the start failed; otherwise the process lives until TearDown.
    std::unique_ptr<ChildProcess> service_;
};

// One nfcctl run and what it must leave behind. Rows are filled by position, so a new member
// belongs at the end with a default, as `before` has, or the existing tables shift. An empty out
// or err is a check in itself: that stream must stay silent.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after --instance
    int exitCode;
    const char* out;  // stdout holds this ("" for: stdout is empty)
    const char* err;  // stderr holds this ("" for: stderr is empty)
    // nfcctl runs that must succeed first, on the same service: what the row relies on.
    std::vector<std::vector<std::string>> before = {};
};

// googletest finds this by its name and the type's namespace. Without it a failing row would be
// shown as a dump of the struct's bytes rather than by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Runs the setup commands, then the row, and compares all three results. The ASSERT on a setup
// leaves only this function, so a caller looping over rows goes on to the next one after a failed
// setup.
void runCase(const std::string& instance, const Case& c) {
    // The rows share the same source lines, so this trace is what tells in a loop which row
    // failed.
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& args : c.before) {
        const Finished setup = runToEnd(nfcctl(instance, args));
        ASSERT_EQ(setup.exitCode, std::optional<int>(0)) << setup.transcript;
    }
    const Finished run = runToEnd(nfcctl(instance, c.args));
    // The exit code is compared as an optional, so a run that yielded none is a mismatch and not
    // mistaken for 0.
    EXPECT_EQ(run.exitCode, std::optional<int>(c.exitCode)) << run.transcript;
    // The empty case needs its own branch: HasSubstr("") matches any text, so it would let
    // unexpected output through. For the row "set", stdout must hold "stored\n" and stderr must be
    // exactly empty.
    if (*c.out != '\0') {
        EXPECT_THAT(run.out, HasSubstr(c.out)) << run.transcript;
    } else {
        EXPECT_EQ(run.out, "") << run.transcript;
    }
    // Both streams may be expected at once: "dump unknown section" wants the service's complaint
    // on stdout and nfcctl's own "dump failed" on stderr.
    if (*c.err != '\0') {
        EXPECT_THAT(run.err, HasSubstr(c.err)) << run.transcript;
    } else {
        EXPECT_EQ(run.err, "") << run.transcript;
    }
}

// Runs the rows in order against one instance, so what a row changes in the service is still there
// for the rows after it. Tables run this way may rely on their order, unlike those given to
// NfcctlRowTest.
void runCases(const std::string& instance, const std::vector<Case>& cases) {
    for (const Case& c : cases) runCase(instance, c);
}

// Each row is a test of its own, against a service of its own, so that any subset runs in
// any order.
class NfcctlRowTest : public NfcctlTest, public ::testing::WithParamInterface<Case> {};

// The fixture has started a fresh service by now, so a row that needs earlier state must bring it
// in `before`.
TEST_P(NfcctlRowTest, Runs) { runCase(instance_, GetParam()); }

// googletest accepts only letters, digits and underscores in a parameter's name, and the names
// must be unique within an instantiation. "ctl by lower-case name" becomes
// "ctl_by_lower_case_name", so two rows that differ only in punctuation would clash.
std::string rowName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// In these rows exit code 0 is success, 1 means the service refused or did not do what was asked,
// and 2 means the command line itself was wrong. "set read-only" gives 1 although the call was
// answered, because nothing was stored. An empty value prints as "(empty)", which sets it apart
// from a missing property. Numbers are reported in decimal, so 0x7f comes back as command 127.
const std::vector<Case> kMethodsOfTheService = {
        {"version", {"version"}, 0, "1\n", ""},
        {"hash", {"hash"}, 0, "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093\n", ""},
        {"get", {"get-prop", "ro.vendor.nfc.chip"}, 0, "OV-N7\n", ""},
        {"get missing",
         {"get-prop", "vendor.none"},
         1,
         "",
         "getVendorProp failed: EX_SERVICE_SPECIFIC 1: no property \"vendor.none\""},
        {"set", {"set-prop", "vendor.nfc.mode", "fast"}, 0, "stored\n", ""},
        {"get what was set",
         {"get-prop", "vendor.nfc.mode"},
         0,
         "fast\n",
         "",
         {{"set-prop", "vendor.nfc.mode", "fast"}}},
        {"set read-only",
         {"set-prop", "ro.vendor.nfc.chip", "X"},
         1,
         "",
         "did not store \"ro.vendor.nfc.chip\""},
        {"set bad key", {"set-prop", "bad key", "X"}, 1, "", "EX_ILLEGAL_ARGUMENT (-3)"},
        {"capability", {"capability", "technologies"}, 0, "NFC-A,NFC-B,NFC-F,NFC-V\n", ""},
        {"capability unknown", {"capability", "warp"}, 1, "", "EX_SERVICE_SPECIFIC 2"},
        {"ctl by name", {"ctl", "ECHO", "de:ad:be:ef"}, 0, "de ad be ef\n", ""},
        {"ctl by lower-case name", {"ctl", "get_firmware"}, 0, "02 07 01\n", ""},
        {"ctl by number", {"ctl", "0x01", "0x0102"}, 0, "01 02\n", ""},
        {"ctl by decimal", {"ctl", "3", "02"}, 0, "01\n", ""},
        {"ctl empty answer", {"ctl", "RF_FIELD", "01"}, 0, "(empty)\n", ""},
        {"get empty value",
         {"get-prop", "vendor.nfc.blank"},
         0,
         "(empty)\n",
         "",
         {{"set-prop", "vendor.nfc.blank", ""}}},
        {"ctl unknown command",
         {"ctl", "0x7f"},
         1,
         "",
         "EX_UNSUPPORTED_OPERATION (-7): unknown control command 127"},
        {"ctl needs a client", {"ctl", "SEND_TO_CLIENT", "01"}, 1, "", "EX_ILLEGAL_STATE (-5)"},
        {"ctl bad hex", {"ctl", "ECHO", "zz"}, 2, "", "not a hex digit: 'z'"},
        {"ctl odd hex", {"ctl", "ECHO", "abc"}, 2, "", "odd number of hex digits"},
        {"ctl bad command",
         {"ctl", "LAUNCH"},
         2,
         "",
         "\"LAUNCH\" is neither a number nor a command name"},
        {"ctl no command", {"ctl"}, 2, "", "ctl takes CMD"},
        {"get-prop no key", {"get-prop"}, 2, "", "get-prop takes KEY"},
        {"version with arguments", {"version", "now"}, 2, "", "takes no arguments"},
};
// A row becomes a test such as MethodsOfTheService/NfcctlRowTest.Runs/get_missing, which can be
// picked with --gtest_filter. The prefix keeps equal row names in different tables apart, so it
// must be unique for this suite.
INSTANTIATE_TEST_SUITE_P(MethodsOfTheService, NfcctlRowTest,
                         ::testing::ValuesIn(kMethodsOfTheService), rowName);

// These rows check text the service writes itself, passed through nfcctl, as well as where nfcctl
// stops reading options. A refused shell command ends with 1 whatever the service printed. "shell
// list" sets vendor.x in `before`, because the property set by the row "shell set" lives in
// another service.
const std::vector<Case> kDumpAndShell = {
        {"dump", {"dump"}, 0, "OvNfcService ", ""},
        {"dump client", {"dump", "client"}, 0, "client: none", ""},
        {"dump props", {"dump", "props"}, 0, "ro.vendor.nfc.chip = OV-N7", ""},
        {"dump unknown section",
         {"dump", "bogus"},
         1,
         "unknown dump section \"bogus\"",
         "dump failed: STATUS_BAD_VALUE (-22)"},
        {"shell help", {"shell", "help"}, 0, "props get KEY", ""},
        {"shell get", {"shell", "props", "get", "ro.vendor.nfc.fw"}, 0, "2.7.1\n", ""},
        {"shell set", {"shell", "props", "set", "vendor.x", "1"}, 0, "vendor.x = 1", ""},
        {"shell list",
         {"shell", "props", "list"},
         0,
         "vendor.x = 1\n",
         "",
         {{"shell", "props", "set", "vendor.x", "1"}}},
        // The command's own complaints arrive on nfcctl's stderr, beside its own.
        {"shell read-only",
         {"shell", "props", "set", "ro.x", "1"},
         1,
         "",
         "\"ro.x\" is read-only\nnfcctl: shell command failed: "
         "STATUS_PERMISSION_DENIED (-1)"},
        {"shell unknown", {"shell", "fly"}, 1, "", "unknown command \"fly\""},
        // No arguments go to the service as they are: it answers with its usage and
        // refuses.
        {"shell nothing", {"shell"}, 1, "", "props get KEY"},
        // After "shell" every argument is the service's; the first "--" is nfcctl's own.
        {"shell option after dashes", {"shell", "--", "-x"}, 1, "", "unknown command \"-x\""},
        {"shell option without dashes", {"shell", "-x"}, 1, "", "unknown command \"-x\""},
        {"shell dashes inside",
         {"shell", "props", "get", "--", "--weird"},
         1,
         "",
         "no property \"--weird\""},
        {"shell second dashes pass",
         {"shell", "--", "props", "get", "--"},
         1,
         "",
         "no property \"--\""},
        {"shell nfcctl option is the service's",
         {"shell", "props", "get", "--json"},
         1,
         "",
         "no property \"--json\""},
        // nfcctl's help for shell, then the service's own.
        {"shell help option reaches the service", {"shell", "--help"}, 0, "props get KEY", ""},
        {"shell help option after dashes", {"shell", "--", "--help"}, 0, "props get KEY", ""},
};
INSTANTIATE_TEST_SUITE_P(DumpAndShell, NfcctlRowTest, ::testing::ValuesIn(kDumpAndShell), rowName);

// Two services are listed, then one is killed and the list is taken again. Seeing both names first
// proves that the later absence comes from the death and not from a service that was never
// published.
TEST_F(NfcctlTest, ListShowsPublishedServices) {
    // A service killed with SIGKILL leaves its entry behind; list leaves it out.
    const std::string gone = instance_ + "/gone";
    std::string error;
    std::unique_ptr<ChildProcess> killed = startService({"--instance", gone}, &error);
    ASSERT_NE(killed, nullptr) << error;
    const Finished both = runToEnd({NFCCTL_PATH, "list"});
    ASSERT_EQ(both.exitCode, std::optional<int>(0)) << both.transcript;
    // The newline matters: the second service's name begins with instance_, so without it the line
    // ending in "/gone" would satisfy this check as well.
    EXPECT_THAT(both.out, HasSubstr(instance_ + "\n"));
    EXPECT_THAT(both.out, HasSubstr(gone + "\n"));
    ASSERT_TRUE(killed->signal(SIGKILL));
    // SIGKILL cannot be caught, so the service has no chance to withdraw its entry. A death by
    // signal is reported as the negative signal number. Waiting for it makes sure the process is
    // gone before the next list.
    ASSERT_EQ(killed->wait(kProcessWait), std::optional<int>(-SIGKILL));

    const Finished run = runToEnd({NFCCTL_PATH, "list"});
    ASSERT_EQ(run.exitCode, std::optional<int>(0)) << run.transcript;
    EXPECT_THAT(run.out, HasSubstr(instance_ + "\n"));
    // Here the name is sought without a newline, so it must not appear in any form, not even in a
    // line marked as dead.
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr(gone)));
    // A leftover entry is passed over in silence; a warning about it would fail here.
    EXPECT_EQ(run.err, "");
}

TEST_F(NfcctlTest, ListenPrintsEventsUntilInterrupted) {
    std::string error;
    std::unique_ptr<ChildProcess> listener = ChildProcess::start(
            nfcctl(instance_, {"listen"}), {"BINDER_HOST_DIR=" + binderDirectory()}, &error);
    ASSERT_NE(listener, nullptr) << error;
    // The wait on stderr makes the order certain: the callback is registered before the next
    // commands need a client. Without it SEND_TO_CLIENT could arrive too early and be refused with
    // EX_ILLEGAL_STATE.
    ASSERT_TRUE(listener->waitForOutput("listening", kProcessWait, true)) << listener->transcript();
    // There is no separate wait for this line: the registration's event must already be printed
    // when "listening" appears.
    EXPECT_THAT(listener->out(), HasSubstr("event OPEN_COMPLETE, status OK"));

    // Another nfcctl drives the service; the listener hears about it.
    const Finished field = runToEnd(nfcctl(instance_, {"ctl", "RF_FIELD", "01"}));
    ASSERT_EQ(field.exitCode, std::optional<int>(0)) << field.transcript;
    const Finished send = runToEnd(nfcctl(instance_, {"ctl", "SEND_TO_CLIENT", "cafe"}));
    ASSERT_EQ(send.exitCode, std::optional<int>(0)) << send.transcript;
    // This is the later of the two callbacks, since RF_FIELD ran to its end before SEND_TO_CLIENT
    // began. Once it has arrived, the field event below can be checked without another wait.
    EXPECT_TRUE(listener->waitForOutput("data ca fe (2 bytes)", kProcessWait))
            << listener->transcript();
    EXPECT_THAT(listener->out(), HasSubstr("event RF_FIELD_ON, status OK"));
    // The service takes one client at a time. A second listener must fail at once with the reason,
    // rather than wait for a callback or push the first one out.
    const Finished busy = runToEnd(nfcctl(instance_, {"listen", "--count", "1"}));
    EXPECT_EQ(busy.exitCode, std::optional<int>(1)) << busy.transcript;
    EXPECT_THAT(busy.err, HasSubstr("a client is already registered"));

    // SIGINT is the normal way to end a listen without --count, so it must give exit code 0 and
    // not a death by signal.
    ASSERT_TRUE(listener->signal(SIGINT));
    EXPECT_EQ(listener->wait(kProcessWait), std::optional<int>(0)) << listener->transcript();
    // It unregistered on its way out: the service has no client now.
    const Finished dump = runToEnd(nfcctl(instance_, {"dump", "client"}));
    EXPECT_THAT(dump.out, HasSubstr("client: none")) << dump.transcript;
}

TEST_F(NfcctlTest, ListenStopsAfterCount) {
    // The registration's own event is the one callback it waits for.
    const Finished run = runToEnd(nfcctl(instance_, {"listen", "--count", "1"}));
    EXPECT_EQ(run.exitCode, std::optional<int>(0)) << run.transcript;
    // The whole of stdout is compared, so a second event or a closing line would fail. It also
    // shows that the event sent on registration counts towards --count.
    EXPECT_EQ(run.out, "event OPEN_COMPLETE, status OK\n");
}

// Reads a run's stdout as JSON and records a failure, with the transcript, if it is not. The
// parser accepts nothing but white space after the value, so a stray line of plain text or a
// second document is caught too.
json parsedOutput(const Finished& run) {
    json document = json::parse(run.out, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(document.is_discarded()) << "not one JSON document:\n" << run.transcript;
    return document;
}

// Runs commands with --json, good and failing ones, and checks the members they have in common as
// well as those special to each. The rows share one service and are written so that none depends
// on another.
TEST_F(NfcctlTest, JsonIsOneDocumentForEveryCommand) {
    struct JsonCase {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        // Only a subset is compared; further members in the document are allowed.
        json expected;  // these members, with these values
    };
    // An initializer list made up of pairs that start with a string becomes a JSON object, so
    // {{"key", "x"}} is {"key": "x"}. Where a list of one element has to be an array, the checks
    // below say json::array.
    const std::vector<JsonCase> cases = {
            {"version", {"--json", "version"}, 0, {{"version", 1}, {"instance", instance_}}},
            {"hash at the end",
             {"hash", "--json"},
             0,
             {{"hash", "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093"}}},
            {"get-prop",
             {"--json", "get-prop", "ro.vendor.nfc.fw"},
             0,
             {{"key", "ro.vendor.nfc.fw"}, {"value", "2.7.1"}}},
            {"set-prop read-only",
             {"--json", "set-prop", "ro.x", "1"},
             1,
             {{"stored", false}, {"exit_code", 1}}},
            {"capability", {"--json", "capability", "p2p"}, 0, {{"answer", "no"}}},
            {"ctl",
             {"--json", "ctl", "ECHO", "0a0b"},
             0,
             {{"command", "ctl"},
              {"method", "halNfcCtl"},
              {"instance", instance_},
              {"arguments", {{"command", 1}, {"command_name", "ECHO"}, {"payload", "0a0b"}}},
              {"result", "0a0b"},
              {"answer", "0a0b"}}},
            {"ctl empty answer", {"--json", "ctl", "RF_FIELD", "01"}, 0, {{"result", ""}}},
            {"get-prop shape",
             {"--json", "get-prop", "ro.vendor.nfc.chip"},
             0,
             {{"command", "get-prop"},
              {"method", "getVendorProp"},
              {"arguments", {{"key", "ro.vendor.nfc.chip"}}},
              {"result", "OV-N7"},
              {"error", nullptr}}},
            {"get-prop refused",
             {"--json", "get-prop", "vendor.none"},
             1,
             {{"result", nullptr},
              {"failure",
               {{"exception", "EX_SERVICE_SPECIFIC"},
                {"exception_code", -8},
                {"service_specific_error", 1},
                {"message", "no property \"vendor.none\""}}}}},
            {"unknown command keeps the reason",
             {"--json", "launch"},
             2,
             {{"error",
               "unknown command \"launch\"; try 'nfcctl --help' or 'nfcctl COMMAND --help'"}}},
            {"usage error of a command",
             {"--json", "ctl"},
             2,
             {{"command", "ctl"},
              {"error", "ctl takes CMD and optional HEX; try 'nfcctl ctl --help'"}}},

            {"ctl refused", {"--json", "ctl", "0x7f"}, 1, {{"exit_code", 1}}},
            {"dump", {"--json", "dump", "client"}, 0, {{"status", 0}}},
            {"shell",
             {"--json", "shell", "props", "get", "ro.vendor.nfc.chip"},
             0,
             {{"status", 0}, {"stdout", "OV-N7\n"}, {"stderr", ""}}},
    };
    // The members every command's document has, whatever it did.
    const char* const kShape[] = {"command", "instance",  "method", "arguments",
                                  "result",  "exit_code", "error"};
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runToEnd(nfcctl(instance_, c.args));
        EXPECT_EQ(run.exitCode, std::optional<int>(c.exitCode)) << run.transcript;
        const json document = parsedOutput(run);
        // The default -1 is an exit code no row expects, so a document without the member fails
        // instead of matching by chance.
        EXPECT_EQ(document.value("exit_code", -1), c.exitCode);
        // Presence is checked apart from the values: a member with nothing to say must be there as
        // null.
        for (const char* key : kShape)
            EXPECT_TRUE(document.contains(key)) << key << "\n" << run.transcript;
        for (const auto& [key, value] : c.expected.items()) {
            // An absent member reads as null here, so a row that expects null would pass without
            // it. The rows do this only for "result" and "error", and the check of kShape above
            // already requires both to be present.
            EXPECT_EQ(document.value(key, json()), value) << key << "\n" << run.transcript;
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(document.contains("error")) << run.transcript;
        }
    }
    const Finished dump = runToEnd(nfcctl(instance_, {"--json", "dump", "client"}));
    // The dump text is found twice, at the top level and under "result", and both places are
    // checked because a script may read either.
    EXPECT_THAT(parsedOutput(dump).value("output", ""), HasSubstr("client: none"));
    EXPECT_THAT(parsedOutput(dump)["result"].value("output", ""), HasSubstr("client: none"));

    // Help is JSON too, the service's own part of shell's included.
    const Finished shellHelp = runToEnd(nfcctl(instance_, {"--json", "shell", "--help"}));
    ASSERT_EQ(shellHelp.exitCode, std::optional<int>(0)) << shellHelp.transcript;
    const json helped = parsedOutput(shellHelp);
    EXPECT_THAT(helped.value("help", ""), HasSubstr("nfcctl [OPTIONS] shell"))
            << shellHelp.transcript;
    EXPECT_THAT(helped["result"].value("stdout", ""), HasSubstr("props get KEY"))
            << shellHelp.transcript;
    // The option is kept as an argument of shell, which fits its being passed on to the service.
    // json::array is needed so that the expected value is a list of one and not a plain string.
    EXPECT_EQ(helped.value("arguments", json()), json::array({"--help"}));
    const Finished topHelp = runToEnd(nfcctl(instance_, {"--json", "--help"}));
    EXPECT_EQ(topHelp.exitCode, std::optional<int>(0)) << topHelp.transcript;
    EXPECT_THAT(parsedOutput(topHelp).value("help", ""), HasSubstr("usage: nfcctl"));

    // list reports the whole directory, so the --instance given here must not narrow or break it.
    const Finished list = runToEnd(nfcctl(instance_, {"--json", "list"}));
    ASSERT_EQ(list.exitCode, std::optional<int>(0)) << list.transcript;
    const json listed = parsedOutput(list);
    EXPECT_EQ(listed.value("directory", ""), binderDirectory());
    const json expected = {{"instance", instance_},
                           {"descriptor", "vendor.orvek.hardware.nfc.IOvNfc"},
                           {"pid", service_->pid()},
                           {"answered", true}};
    // The complete array is compared, so this test's service must be the only live one in the
    // directory. Entries of killed services do not disturb it, since list leaves them out.
    EXPECT_EQ(listed.value("services", json()), json::array({expected})) << list.transcript;
}

// Every line of a run's stdout as a JSON object; a line that is none fails the test.
std::vector<json> parsedLines(const std::string& out) {
    // Lines that fail to parse are added as well, so the count and the positions still match the
    // output when a test fails.
    std::vector<json> lines;
    size_t start = 0;
    // For "{}\n{}\n", six characters, the newlines are at 2 and 5; start goes 0, 3, 6 and the loop
    // ends, so the final newline adds no empty line. A blank line in the middle is passed to the
    // parser and fails as not being an object.
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        // When no newline follows, npos as the length takes the rest of the text, so an unfinished
        // last line is checked too.
        const std::string line = out.substr(start, end == std::string::npos ? end : end - start);
        json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
        EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
        lines.push_back(parsed);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Each wait below happens while the listener is still running, which proves that objects are
// written out as callbacks come in and not held back until the end. The full set of lines is
// compared only after it has exited.
TEST_F(NfcctlTest, ListenJsonStreamsOneObjectPerCallbackAsItArrives) {
    std::string error;
    std::unique_ptr<ChildProcess> listener =
            ChildProcess::start(nfcctl(instance_, {"--json", "listen"}),
                                {"BINDER_HOST_DIR=" + binderDirectory()}, &error);
    ASSERT_NE(listener, nullptr) << error;
    // The registration's event, printed while the listener still runs.
    ASSERT_TRUE(listener->waitForOutput("\"callback\":\"sendEvent\"", kProcessWait))
            << listener->transcript();
    const Finished send = runToEnd(nfcctl(instance_, {"ctl", "SEND_TO_CLIENT", "cafe"}));
    ASSERT_EQ(send.exitCode, std::optional<int>(0)) << send.transcript;
    ASSERT_TRUE(listener->waitForOutput("\"data\":\"cafe\"", kProcessWait))
            << listener->transcript();
    // A system property the callback does not know: its refusal is named in the event.
    const Finished fetch = runToEnd(nfcctl(instance_, {"ctl", "FETCH_SYSTEM_PROP", "6e6f6e65"}));
    // The callback's refusal travels back through the service, so the ctl run that asked for the
    // property fails as well.
    EXPECT_EQ(fetch.exitCode, std::optional<int>(1)) << fetch.transcript;
    ASSERT_TRUE(listener->waitForOutput("OvFetchSystemProp", kProcessWait))
            << listener->transcript();
    ASSERT_TRUE(listener->signal(SIGINT));
    // The closing summary is printed on the way out, so stdout is complete only after this wait.
    ASSERT_EQ(listener->wait(kProcessWait), std::optional<int>(0)) << listener->transcript();

    const std::vector<json> lines = parsedLines(listener->out());
    // Three callbacks, in the order they were caused, and then the summary. The ASSERT guards the
    // indexing below.
    ASSERT_EQ(lines.size(), 4u) << listener->transcript();
    EXPECT_EQ(lines[0].value("arguments", json()),
              json({{"event", "OPEN_COMPLETE"}, {"status", "OK"}}));
    EXPECT_EQ(lines[0].value("instance", ""), instance_);
    EXPECT_EQ(lines[1].value("callback", ""), "sendData");
    EXPECT_EQ(lines[1].value("arguments", json()), json({{"data", "cafe"}}));
    // The request is shown as hex and, beside it, as text: 6e6f6e65 is "none".
    EXPECT_EQ(lines[2].value("arguments", json()),
              json({{"request", "6e6f6e65"}, {"request_text", "none"}}));
    EXPECT_EQ(lines[2].value("failure", json()).value("exception", ""), "EX_SERVICE_SPECIFIC");
    EXPECT_EQ(lines[2].value("failure", json()).value("service_specific_error", 0), 1);
    const json& summary = lines[3];
    EXPECT_EQ(summary.value("command", ""), "listen");
    EXPECT_EQ(summary.value("exit_code", -1), 0);
    // Counts callbacks and not successes: the refused property request is one of the three.
    EXPECT_EQ(summary.value("result", json()), json({{"received", 3}}));
}

// The same refusal as in the JSON stream, in plain output: ctl fails in one process, and the
// reason is printed by the listener, where the callback ran.
TEST_F(NfcctlTest, CallbackFailuresAreNamedWhereTheyHappen) {
    std::string error;
    std::unique_ptr<ChildProcess> listener = ChildProcess::start(
            nfcctl(instance_, {"listen"}), {"BINDER_HOST_DIR=" + binderDirectory()}, &error);
    ASSERT_NE(listener, nullptr) << error;
    ASSERT_TRUE(listener->waitForOutput("listening", kProcessWait, true)) << listener->transcript();
    const Finished fetch = runToEnd(nfcctl(instance_, {"ctl", "FETCH_SYSTEM_PROP", "6e6f6e65"}));
    EXPECT_EQ(fetch.exitCode, std::optional<int>(1)) << fetch.transcript;
    EXPECT_TRUE(listener->waitForOutput(
            "system property \"none\" asked for: unknown, answered EX_SERVICE_SPECIFIC 1",
            kProcessWait))
            << listener->transcript();
    ASSERT_TRUE(listener->signal(SIGINT));
    EXPECT_EQ(listener->wait(kProcessWait), std::optional<int>(0)) << listener->transcript();
}

// Whatever bytes a service answers, --json prints one document: text that is not UTF-8
// appears as {"hex": ...} with its bytes; plain output passes them on unchanged.
TEST_F(NfcctlTest, JsonNeverAbortsOnBytesThatAreNotUtf8) {
    const std::string key = "persist.vendor.nfc.x";
    // Neither 0xff nor 0xfe can occur anywhere in UTF-8, so the stored value cannot be written as
    // a JSON string.
    const Finished set = runToEnd(nfcctl(instance_, {"set-prop", key, "\xff\xfe"}));
    ASSERT_EQ(set.exitCode, std::optional<int>(0)) << set.transcript;
    struct BytesCase {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> path;  // where the text is in the document
        json expected;
    };
    // The same two bytes are read back through different commands, since each puts the text in
    // another place of its document. The shell row ends in 0a because the command prints a newline
    // after the value. In the refused row the bad bytes are in the key: 0xc3 starts a two-byte
    // character and "(" cannot continue it.
    const std::vector<BytesCase> cases = {
            {"get-prop", {"--json", "get-prop", key}, 0, {"result"}, {{"hex", "fffe"}}},
            {"call",
             {"--json", "call", instance_, "getVendorProp", key},
             0,
             {"result"},
             {{"hex", "fffe"}}},
            {"dump",
             {"--json", "dump", "props"},
             0,
             {"result", "output"},
             {{"hex", "" /* checked below: it holds the whole dump */}}},
            {"shell",
             {"--json", "shell", "props", "get", key},
             0,
             {"result", "stdout"},
             {{"hex", "fffe0a"}}},
            // The service's own message echoes the key, in the error and the stderr.
            {"shell refused",
             {"--json", "shell", "props", "get", "\xc3("},
             1,
             {"result", "stderr"},
             {{"hex", "6e6f2070726f706572747920 22c32822 0a"}}},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runToEnd(nfcctl(instance_, c.args));
        EXPECT_EQ(run.exitCode, std::optional<int>(c.exitCode)) << run.transcript;
        json at = parsedOutput(run);
        // Follows the row's path one member at a time, such as "result" and then "stdout". If the
        // last member is missing the result is null, and text that was printed as an ordinary
        // string stays a string; the check below rejects both.
        for (const std::string& step : c.path) at = at.value(step, json());
        ASSERT_TRUE(at.is_object()) << run.transcript;
        std::string expected = c.expected.value("hex", "");
        // The spaces in a row's hex only part it for the reader. In the refused row they set off
        // 22c32822, the echoed key between its quotes.
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        // One bad byte turns the whole dump into hex, and a dump also holds text this test does
        // not fix, so only the part around the property is looked for.
        if (std::string(c.name) == "dump") {
            // "persist.vendor.nfc.x = " then the two bytes.
            EXPECT_THAT(at.value("hex", ""), HasSubstr("203d20fffe0a")) << run.transcript;
        } else {
            EXPECT_EQ(at.value("hex", ""), expected) << run.transcript;
        }
    }
    const Finished plain = runToEnd(nfcctl(instance_, {"get-prop", key}));
    EXPECT_EQ(plain.exitCode, std::optional<int>(0)) << plain.transcript;
    // Plain output adds nothing but the newline: no escaping and no replacement characters.
    EXPECT_EQ(plain.out, "\xff\xfe\n");
}

// A suspended process keeps its entry and its sockets but answers nothing, which is a different
// case from a service that is gone. nfcctl has to give up by itself, and list must still show the
// service.
TEST_F(NfcctlTest, AStoppedServiceTimesOutAndIsListedAsNotAnswering) {
    ASSERT_TRUE(service_->signal(SIGSTOP));
    struct StopCase {
        const char* name;
        std::vector<std::string> args;
    };
    // Found before it stopped answering, and not: both end at the bound with exit 4.
    const std::vector<StopCase> cases = {
            {"lookup", {"--wait-ms", "0", "--timeout", "300", "version"}},
            {"--opt=value", {"--wait-ms=0", "--timeout=300", "get-prop", "ro.vendor.nfc.chip"}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runToEnd(nfcctl(instance_, c.args));
        // Exit code 4 is kept for a service that is there but silent; a name nobody has published
        // gives 3, as the command line tests show.
        EXPECT_EQ(run.exitCode, std::optional<int>(4)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr("did not answer within")) << run.transcript;
    }
    const Finished list = runToEnd({NFCCTL_PATH, "--json", "list"});
    // One silent service does not make list fail: it reports what it could not learn and still
    // exits with 0.
    EXPECT_EQ(list.exitCode, std::optional<int>(0)) << list.transcript;
    // Descriptor and pid are null for a service that does not answer, while the instance name is
    // still known.
    const json expected = {{"instance", instance_},
                           {"descriptor", nullptr},
                           {"pid", nullptr},
                           {"answered", false}};
    EXPECT_EQ(parsedOutput(list).value("services", json()), json::array({expected}));
    const Finished text = runToEnd({NFCCTL_PATH, "list"});
    EXPECT_THAT(text.out, HasSubstr("not answering")) << text.transcript;
    // Needed for the check below and for TearDown, which expects the service to end by itself with
    // exit code 0.
    ASSERT_TRUE(service_->signal(SIGCONT));
    // Served again once it runs.
    const Finished again = runToEnd(nfcctl(instance_, {"version"}));
    EXPECT_EQ(again.exitCode, std::optional<int>(0)) << again.transcript;
}

// Every IOvNfc method by name, through the description, and a raw call; "@" in a row's
// arguments stands for the test's own service.
TEST_F(NfcctlTest, CallReachesEveryMethodByNameAndRawCallsAnyCode) {
    const char* const kHash = "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093";
    // The rows run in order on one service. "unregisterCallback" finds nothing registered because
    // the listener of the row before it withdrew its callback when it ended. A call reports what
    // the method returned, so a refused setVendorProp prints "false" with exit code 0, where
    // set-prop gives 1. In "raw request" the reply starts with f8 ff ff ff, which is -8 in
    // little-endian order, the code of EX_SERVICE_SPECIFIC; the exit code is still 0 because the
    // transaction itself went through.
    const std::vector<Case> cases = {
            {"halNfcCtl", {"call", "@", "halNfcCtl", "1", "deadbeef"}, 0, "de ad be ef\n", ""},
            {"halNfcCtl empty answer",
             {"call", "@", "halNfcCtl", "0x06", "01"},
             0,
             "(empty)\n",
             ""},
            {"halNfcCtl refused",
             {"call", "@", "halNfcCtl", "127", ""},
             1,
             "",
             "halNfcCtl failed: EX_UNSUPPORTED_OPERATION (-7): unknown control command 127"},
            {"registerCallback null",
             {"call", "@", "registerCallback", "null"},
             1,
             "",
             "registerCallback failed: EX_ILLEGAL_ARGUMENT (-3): null callback"},
            {"registerCallback nfcctl's own",
             {"call", "--count", "1", "@", "registerCallback", "callback"},
             0,
             "event OPEN_COMPLETE, status OK\n",
             "listening"},
            {"unregisterCallback",
             {"call", "@", "unregisterCallback"},
             1,
             "",
             "EX_ILLEGAL_STATE (-5): no callback is registered"},
            {"getVendorProp",
             {"call", "@", "getVendorProp", "ro.vendor.nfc.chip"},
             0,
             "OV-N7\n",
             ""},
            {"setVendorProp", {"call", "@", "setVendorProp", "vendor.a", "b"}, 0, "true\n", ""},
            // From SERVICE on every word is the call's, "-" first or not.
            {"a value like an option",
             {"call", "@", "setVendorProp", "vendor.dash", "--json"},
             0,
             "true\n",
             ""},
            {"a negative number",
             {"call", "--", "@", "halNfcCtl", "-1", ""},
             1,
             "",
             "unknown control command -1"},
            {"setVendorProp read-only",
             {"call", "@", "setVendorProp", "ro.a", "b"},
             0,
             "false\n",
             ""},
            {"getNfcChipCapability",
             {"call", "@", "getNfcChipCapability", "technologies"},
             0,
             "NFC-A,NFC-B,NFC-F,NFC-V\n",
             ""},
            {"getInterfaceHash", {"call", "@", "getInterfaceHash"}, 0, kHash, ""},
            {"getInterfaceVersion", {"call", "@", "getInterfaceVersion"}, 0, "1\n", ""},
            {"unknown method",
             {"call", "@", "fly"},
             2,
             "",
             "IOvNfc has no method \"fly\"; it has: halNfcCtl registerCallback"},
            {"a callback's method on the service",
             {"call", "@", "sendData", "00"},
             2,
             "",
             "no method \"sendData\""},
            {"too few arguments",
             {"call", "@", "halNfcCtl", "1"},
             2,
             "",
             "halNfcCtl takes 2 arguments (int32 command, byte[] request) -> byte[] response, "
             "given 1"},
            {"not a number",
             {"call", "@", "halNfcCtl", "x", "00"},
             2,
             "",
             "argument command (int32)"},
            {"not hex", {"call", "@", "halNfcCtl", "1", "zz"}, 2, "", "argument request (byte[])"},
            {"not a binder",
             {"call", "@", "registerCallback", "mine"},
             2,
             "",
             "is a binder: \"callback\" (nfcctl's own) or \"null\""},
            {"no method", {"call", "@"}, 2, "", "call takes SERVICE METHOD"},
            // getInterfaceVersion's reply: EX_NONE, then 1.
            {"raw version",
             {"call", "--raw", "@", "0xffffff", ""},
             0,
             "00 00 00 00 01 00 00 00\n",
             ""},
            // getVendorProp("x"): a string is its length and its bytes, padded to a word.
            {"raw request", {"call", "--raw", "@", "4", "01000000 78000000"}, 0, "f8 ff ff ff", ""},
            {"raw ping, no token", {"call", "--raw", "@", "0x5f504e47", ""}, 0, "(empty)\n", ""},
            {"raw unknown code",
             {"call", "--raw", "@", "77", ""},
             1,
             "",
             "transaction 77 failed: STATUS_UNKNOWN_TRANSACTION (-74)"},
            {"raw part of a word",
             {"call", "--raw", "@", "1", "010203"},
             2,
             "",
             "3 bytes is not a multiple of 4"},
            {"raw bad code", {"call", "--raw", "@", "0", ""}, 2, "", "is not a transaction code"},
    };
    // The row is copied because its arguments are changed while the table is const.
    for (Case c : cases) {
        for (std::string& arg : c.args) {
            // Only an argument that is exactly "@" is replaced. The name cannot be written into a
            // literal table directly, since it depends on the running test.
            if (arg == "@") arg = instance_;
        }
        runCase(instance_, c);
    }

    const Finished json_ =
            runToEnd(nfcctl(instance_, {"--json", "call", instance_, "halNfcCtl", "1", "0a0b"}));
    ASSERT_EQ(json_.exitCode, std::optional<int>(0)) << json_.transcript;
    const json document = parsedOutput(json_);
    EXPECT_EQ(document.value("command", ""), "call");
    EXPECT_EQ(document.value("method", ""), "halNfcCtl");
    EXPECT_EQ(document.value("interface", ""), "IOvNfc");
    EXPECT_EQ(document.value("instance", ""), instance_);
    // call keeps the arguments as they were typed, so the command is the string "1"; ctl, in the
    // JSON test above, reports it as the number 1.
    EXPECT_EQ(document.value("arguments", json()), json({{"command", "1"}, {"request", "0a0b"}}));
    EXPECT_EQ(document.value("result", json()), "0a0b");
    // The default is 0 and not null, so a document without "error" fails here instead of passing
    // as one that has it set to null.
    EXPECT_EQ(document.value("error", json(0)), json(nullptr));
    const Finished refused = runToEnd(
            nfcctl(instance_, {"--json", "call", instance_, "getVendorProp", "vendor.none"}));
    EXPECT_EQ(parsedOutput(refused).value("failure", json()).value("exception", ""),
              "EX_SERVICE_SPECIFIC");
}

TEST_F(NfcctlTest, DescribeNamesTheMethodsOfAnInterfaceOrOfAService) {
    // Spacing in the expected lines is part of the check, since the columns are aligned. The code
    // 16777215 of getInterfaceVersion is 0xffffff, the same one the raw call in the test above
    // uses. The row "a service" spans a line break, so the description has to follow directly
    // after the service's answer.
    const std::vector<Case> cases = {
            {"every interface",
             {"describe"},
             0,
             "IOvNfcClientCallback  vendor.orvek.hardware.nfc.IOvNfcClientCallback  version 1",
             ""},
            {"a method's line",
             {"describe", "IOvNfc"},
             0,
             "  halNfcCtl             code 1         (int32 command, byte[] request) -> byte[] "
             "response\n",
             ""},
            {"by descriptor",
             {"describe", "vendor.orvek.hardware.nfc.IOvNfcClientCallback"},
             0,
             "  sendEvent            code 2         (NfcEvent event, NfcStatus status)\n",
             ""},
            {"meta methods",
             {"describe", "IOvNfc"},
             0,
             "  getInterfaceVersion   code 16777215  () -> int32 out  (meta)\n",
             ""},
            {"a service",
             {"describe", "@"},
             0,
             " answers vendor.orvek.hardware.nfc.IOvNfc, version 1, hash "
             "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093\nIOvNfc  ",
             ""},
            {"neither",
             {"describe", "no such//thing"},
             2,
             "",
             "neither an interface of the description"},
            {"too many",
             {"describe", "IOvNfc", "IOvNfc"},
             2,
             "",
             "describe takes one SERVICE or INTERFACE"},
    };
    for (Case c : cases) {
        for (std::string& arg : c.args) {
            if (arg == "@") arg = instance_;
        }
        runCase(instance_, c);
    }
    const Finished one = runToEnd(nfcctl(instance_, {"describe", "IOvNfcClientCallback"}));
    // Naming one interface must leave the other one out; a substring check in a row could not show
    // that.
    EXPECT_THAT(one.out, Not(HasSubstr("halNfcCtl"))) << one.transcript;

    const Finished run = runToEnd(nfcctl(instance_, {"--json", "describe", instance_}));
    ASSERT_EQ(run.exitCode, std::optional<int>(0)) << run.transcript;
    const json document = parsedOutput(run);
    const json& result = document["result"];
    EXPECT_EQ(result.value("service", json()),
              json({{"instance", instance_},
                    {"descriptor", "vendor.orvek.hardware.nfc.IOvNfc"},
                    {"version", 1},
                    {"hash", "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093"}}));
    // One interface, the one the service answered with, and not the whole description. Ending the
    // test here on failure also protects the indexing below.
    ASSERT_EQ(result["interfaces"].size(), 1u);
    const json& methods = result["interfaces"][0]["methods"];
    // Six methods of the interface and the two meta methods, getInterfaceVersion and
    // getInterfaceHash.
    ASSERT_EQ(methods.size(), 8u) << run.transcript;
    // The arguments come out as an array because the elements of that list are themselves lists of
    // pairs, that is objects, and not pairs starting with a string. The result is a single object
    // for the same reason turned round.
    EXPECT_EQ(methods[0], json({{"name", "halNfcCtl"},
                                {"code", 1},
                                {"kind", "method"},
                                {"oneway", false},
                                {"arguments",
                                 {{{"name", "command"}, {"type", "int32"}},
                                  {{"name", "request"}, {"type", "byte[]"}}}},
                                {"result", {{"name", "response"}, {"type", "byte[]"}}}}));
}

// A service of another interface, published by this process, with no dump or shell hook.
TEST(NfcctlOtherServiceTest, DumpShellAndListWorkOnAnyService) {
    // A class with the least a binder can have: no user data, nothing to free, and a handler that
    // refuses each transaction code. No dump handler is set on it. It is static because binders
    // made from it refer to the class for as long as they live.
    static AIBinder_Class* const kClass = AIBinder_Class_define(
            "vendor.example.IPlain", [](void*) -> void* { return nullptr; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_UNKNOWN_TRANSACTION;
            });
    const std::string instance = "vendor.example.IPlain/default";
    AIBinder* plain = AIBinder_new(kClass, nullptr);
    // From here the test process is itself a service that the nfcctl child processes can look up.
    ASSERT_EQ(AServiceManager_addService(plain, instance.c_str()), EX_NONE);
    AIBinder_decStrong(plain);  // the registry holds it

    const Finished dump = runToEnd(nfcctl(instance, {"dump"}));
    // A missing dump hook is not an error: nothing on stdout, a note on stderr, exit code 0. A
    // missing shell command gives 1, because what was asked for could not be run.
    EXPECT_EQ(dump.exitCode, std::optional<int>(0)) << dump.transcript;
    EXPECT_EQ(dump.out, "");
    EXPECT_THAT(dump.err, HasSubstr("\"" + instance + "\" has no dump hook")) << dump.transcript;
    const Finished shell = runToEnd(nfcctl(instance, {"shell", "anything"}));
    EXPECT_EQ(shell.exitCode, std::optional<int>(1)) << shell.transcript;
    EXPECT_THAT(shell.err, HasSubstr("\"" + instance + "\" has no shell command"));
    // The description does not know it: a call by name says so; a raw call reaches it.
    const Finished byName = runToEnd(nfcctl(instance, {"call", instance, "ping"}));
    EXPECT_EQ(byName.exitCode, std::optional<int>(1)) << byName.transcript;
    EXPECT_THAT(byName.err, HasSubstr("an interface the description does not know; 'nfcctl call "
                                      "--raw' reaches it"));
    const Finished raw = runToEnd(nfcctl(instance, {"call", "--raw", instance, "1", "00000000"}));
    EXPECT_EQ(raw.exitCode, std::optional<int>(1)) << raw.transcript;
    // This is the status returned by the handler above, so it proves that the raw call reached the
    // binder and was not refused by nfcctl beforehand.
    EXPECT_THAT(raw.err, HasSubstr("transaction 1 failed: STATUS_UNKNOWN_TRANSACTION"));
    const Finished described = runToEnd(nfcctl(instance, {"describe", instance}));
    EXPECT_EQ(described.exitCode, std::optional<int>(1)) << described.transcript;
    EXPECT_THAT(described.err, HasSubstr("answers \"vendor.example.IPlain\""));
    const Finished version = runToEnd(nfcctl(instance, {"version"}));
    EXPECT_EQ(version.exitCode, std::optional<int>(1)) << version.transcript;
    // version goes through the IOvNfc interface, so a service with another descriptor is turned
    // away by name.
    EXPECT_THAT(version.err, HasSubstr("is not an vendor.orvek.hardware.nfc.IOvNfc"));
    const Finished list = runToEnd({NFCCTL_PATH, "--json", "list"});
    // The pid is that of this test process, since the binder lives here and not in a child.
    const json expected = {{"instance", instance},
                           {"descriptor", "vendor.example.IPlain"},
                           {"pid", static_cast<int>(::getpid())},
                           {"answered", true}};
    EXPECT_EQ(parsedOutput(list).value("services", json()), json::array({expected}));
}

// nfcctl calls the other interface too: a client's callback, published by this process.
TEST(NfcctlOtherServiceTest, CallReachesACallbackByName) {
    // The calls come in from nfcctl while the test's own thread is blocked waiting for that
    // process to end, so other threads have to serve them.
    ABinderProcess_startThreadPool();
    // The test keeps its own reference so that it can read afterwards what the callback recorded.
    auto callback = ndk::SharedRefBase::newShared<orvek::nfc_sample::OvNfcClientCallback>();
    const std::string instance = "vendor.orvek.hardware.nfc.IOvNfcClientCallback/test";
    const ndk::SpAIBinder binder = callback->asBinder();
    ASSERT_EQ(AServiceManager_addService(binder.rawHandle(), instance.c_str()), EX_NONE);
    // Names and numbers must lead to the same enum values: 6 and 3 arrive as RF_FIELD_OFF and
    // FAILED. The order of the two sendEvent rows that succeed is the order of the events checked
    // below.
    const std::vector<Case> cases = {
            {"sendEvent by name",
             {"call", instance, "sendEvent", "RF_FIELD_ON", "OK"},
             0,
             "ok\n",
             ""},
            {"sendEvent by number", {"call", instance, "sendEvent", "6", "3"}, 0, "ok\n", ""},
            {"sendEvent unknown name",
             {"call", instance, "sendEvent", "RF_FIELD_SIDEWAYS", "OK"},
             2,
             "",
             "argument event (NfcEvent)"},
            {"sendData", {"call", instance, "sendData", "cafe"}, 0, "ok\n", ""},
            // "ro.product.model"
            {"OvFetchSystemProp",
             {"call", instance, "OvFetchSystemProp", "726f2e70726f647563742e6d6f64656c"},
             0,
             "4f 72 76 65 6b 20 68 6f 73 74\n",
             ""},
            {"OvFetchSystemProp unknown",
             {"call", instance, "OvFetchSystemProp", "6e6f6e65"},
             1,
             "",
             "OvFetchSystemProp failed: EX_SERVICE_SPECIFIC 1: no system property \"none\""},
            {"describe",
             {"describe", instance},
             0,
             "answers vendor.orvek.hardware.nfc.IOvNfcClientCallback, version 1",
             ""},
    };
    runCases(instance, cases);
    using Event = orvek::nfc_sample::OvNfcClientCallback::Event;
    using aidl::vendor::orvek::hardware::nfc::NfcEvent;
    using aidl::vendor::orvek::hardware::nfc::NfcStatus;
    const std::vector<Event> events = callback->events();
    // Three sendEvent rows but two events: the unknown name is refused by nfcctl with exit code 2
    // and never reaches the callback.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, NfcEvent::RF_FIELD_ON);
    EXPECT_EQ(events[0].status, NfcStatus::OK);
    EXPECT_EQ(events[1].event, NfcEvent::RF_FIELD_OFF);
    EXPECT_EQ(events[1].status, NfcStatus::FAILED);
    EXPECT_EQ(callback->data(), std::vector<std::vector<uint8_t>>({{0xca, 0xfe}}));
}

TEST(NfcctlCommandLineTest, EveryCommandHasItsHelpAndOptionsTakeBothForms) {
    for (const char* command : {"list", "version", "hash", "ctl", "get-prop", "set-prop",
                                "capability", "dump", "shell", "listen", "describe", "call"}) {
        SCOPED_TRACE(command);
        const Finished run = runToEnd({NFCCTL_PATH, command, "--help"});
        EXPECT_EQ(run.exitCode, std::optional<int>(0)) << run.transcript;
        EXPECT_THAT(run.out, HasSubstr(std::string("nfcctl ") + command)) << run.transcript;
    }
    const Finished ctl = runToEnd({NFCCTL_PATH, "ctl", "--help"});
    EXPECT_THAT(ctl.out, HasSubstr("INJECT_ERROR"));
    const Finished top = runToEnd({NFCCTL_PATH, "--help"});
    EXPECT_THAT(top.out, Not(HasSubstr("props"))) << "there is no props command";
    // An invalid name makes the option's value visible without a service: the error quotes "a//b",
    // so both spellings must have been read as the same value. A parser that took "=" into the
    // value, or missed it, would print something else.
    for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--instance=a//b", "version"}, {"--instance", "a//b", "version"}}) {
        std::vector<std::string> argv = {NFCCTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const Finished run = runToEnd(argv);
        EXPECT_EQ(run.exitCode, std::optional<int>(2)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr("invalid instance name \"a//b\"")) << run.transcript;
    }
}

// nfcctl run with BINDER_HOST_DIR=directory, to its end.
Finished runWithDirectory(const std::string& directory, const std::vector<std::string>& argv) {
    Finished finished;
    // The reason for a failed start goes into the result's err, so a check that prints or searches
    // err shows it.
    std::unique_ptr<ChildProcess> child =
            ChildProcess::start(argv, {"BINDER_HOST_DIR=" + directory}, &finished.err);
    if (!child) return finished;
    // The output is taken only after the wait, when the process has ended and written all it had
    // to say.
    finished.exitCode = child->wait(kProcessWait);
    finished.out = child->out();
    finished.err = child->err();
    finished.transcript = child->transcript();
    return finished;
}

TEST(NfcctlCommandLineTest, AnEmptyListAndUnusableDirectoriesSayWhatToDo) {
    // A directory of its own, because the shared one may hold entries published by other tests.
    const std::string empty = binderDirectory() + "/empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    const Finished none = runWithDirectory(empty, {NFCCTL_PATH, "list"});
    EXPECT_EQ(none.exitCode, std::optional<int>(0)) << none.transcript;
    EXPECT_EQ(none.out, "");
    // The hint goes to stderr and names the directory searched, while stdout stays empty, so a
    // script that reads the list sees no services rather than a sentence.
    EXPECT_THAT(none.err, HasSubstr("no services in " + empty)) << none.transcript;
    const Finished noneJson = runWithDirectory(empty, {NFCCTL_PATH, "--json", "list"});
    EXPECT_EQ(parsedOutput(noneJson)["result"].value("services", json()), json::array());

    const std::string open = binderDirectory() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // The mode is set with chmod because mkdir's is cut by the umask: under 077 a mkdir with 0755
    // would give 0700, the mode that is accepted, and the case would test nothing.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // Eighty characters in the last component alone exceed the limit of 66 wherever the test
    // directory is. The path is never created, since its length is enough for it to be refused.
    const std::string tooLong = binderDirectory() + "/" + std::string(80, 'd');
    struct DirectoryCase {
        const char* name;
        std::string directory;
        std::vector<std::string> argv;
        const std::string advice;
    };
    // The advice must hold the real path, so that the printed command can be used as it stands.
    // Both list and version are tried with the open directory, as one only reads the directory and
    // the other looks for a service in it.
    const DirectoryCase cases[] = {
            {"list, mode", open, {NFCCTL_PATH, "list"}, "chmod 700 " + open},
            {"version, mode", open, {NFCCTL_PATH, "version"}, "chmod 700 " + open},
            {"list, length", tooLong, {NFCCTL_PATH, "list"}, "at most 66 characters"},
            {"list, relative", "relative/dir", {NFCCTL_PATH, "list"}, "an absolute path"},
    };
    for (const DirectoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runWithDirectory(c.directory, c.argv);
        // The code is 3, as for a service that is not found, because in both cases no service
        // could be reached.
        EXPECT_EQ(run.exitCode, std::optional<int>(3)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr("to fix: ")) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr(c.advice)) << run.transcript;
    }
}

TEST(NfcctlCommandLineTest, UsageErrorsAndMissingService) {
    // A valid name that nothing publishes: the usage rows never get as far as looking it up, and
    // the others test the lookup itself.
    const std::string nobody = "vendor.orvek.hardware.nfc.IOvNfc/nobody";
    // The row "no command" still gets --instance in front, so it shows that options alone are not
    // a command. The short --wait-ms bounds how long nfcctl looks for the missing service.
    const std::vector<Case> cases = {
            {"help", {"--help"}, 0, "usage: nfcctl", ""},
            {"no command", {}, 2, "", "no command given"},
            {"unknown command", {"launch"}, 2, "", "unknown command \"launch\""},
            {"unknown option", {"--loud", "version"}, 2, "", "unknown option \"--loud\""},
            {"missing service",
             {"--wait-ms", "50", "version"},
             3,
             "",
             "no service \"vendor.orvek.hardware.nfc.IOvNfc/nobody\""},
            {"bad wait", {"--wait-ms", "-5", "version"}, 2, "", "--wait-ms takes"},
    };
    runCases(nobody, cases);
    const Finished missing = runToEnd(nfcctl(nobody, {"--json", "--wait-ms", "0", "version"}));
    EXPECT_EQ(missing.exitCode, std::optional<int>(3)) << missing.transcript;
    // A command that never reached a service still says what it would have called and on which
    // instance, so a script can tell failed runs apart.
    const json document = parsedOutput(missing);
    EXPECT_EQ(document.value("command", ""), "version");
    EXPECT_EQ(document.value("method", ""), "getInterfaceVersion");
    EXPECT_EQ(document.value("instance", ""), nobody);
    EXPECT_THAT(document.value("error", ""), HasSubstr("no service \"" + nobody + "\""));

    struct NameCase {
        const char* name;
        const char* why;
    };
    // Each name breaks one rule, and `why` is the part of the message that names that rule. The
    // last one is ten groups of ten characters, 100 in all and so over the limit of 96; its
    // characters are otherwise allowed.
    const NameCase names[] = {
            {"", "the instance name is empty"},
            {"a//b", "empty component"},
            {"/a", "empty component"},
            {"a/../b", "'.' or '..' component"},
            {"nfc service", "a character other than letters, digits"},
            {"x123456789x123456789x123456789x123456789x123456789x123456789x123456789x123456789"
             "x123456789x123456789",
             "longer than 96 characters"},
    };
    for (const NameCase& n : names) {
        SCOPED_TRACE(n.name);
        const Finished run = runToEnd(nfcctl(n.name, {"version"}));
        // A bad name is an error of usage, exit code 2, and not a missing service with 3.
        EXPECT_EQ(run.exitCode, std::optional<int>(2)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr(std::string("invalid instance name \"") + n.name + "\""));
        // Checked apart from the quoted name, so a name refused for the wrong reason fails here.
        EXPECT_THAT(run.err, HasSubstr(n.why));
    }
}

}  // namespace
}  // namespace orvek::nfc_test
