// The trace between real processes: the caller's send line and the callee's recv line of a
// call carry the same call id, made by the caller, and a call made while serving one names
// it as its parent. This process and its transport_peer children (which inherit the
// environment) append to one trace file, turned on before the transport is made.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/temp_dir.h>

#include "peer_process.h"
#include "test_binder.h"

namespace transport_test {
namespace {

// Set at load time, before main makes the binder directory and anything makes the
// transport.
const std::string& traceFile() {
    // Both statics are built once, on the first call, and in this order, because the lambda below
    // needs the directory's path. They are destroyed in reverse, so the directory outlives the
    // string.
    static orvek_test::TempDir directory("orvek-trace");
    static const std::string path = [] {
        const std::string file = directory.path() + "/trace";
        ::setenv("BINDER_HOST_TRACE", file.c_str(), 1);
        ::unsetenv("BINDER_HOST_TRACE_BYTES");
        return file;
    }();
    return path;
}
// This initializer is what makes traceFile() run early. Without it the variable would be set on
// the first use inside a test, too late for a transport that already exists.
const bool kTraceOn = !traceFile().empty();

struct Line {
    std::string event;
    // Values are kept as written, so a quoted value keeps its quotes and escapes. The pid from the
    // line's prefix is stored here too, under "pid".
    std::map<std::string, std::string> fields;
};

// Each call reads the file again from the start. Tests run in one process share the file, so the
// result can hold lines of earlier tests, and callers must filter by pid or call id.
std::vector<Line> traceLines() {
    // Group 1 is the pid, group 2 the event, and group 3 the whole run of fields with their
    // leading spaces, which kField then splits.
    static const std::regex kLine(
            R"(binder_host: t=\d+\.\d{6} pid=(\d+) tid=\d+ event=([a-z-]+)((?: [a-z_]+=(?:"(?:[^"\\]|\\.)*"|[^ "]+))*))");
    // The quoted form consumes everything up to its closing quote, so in ` a="x b=c"` the inner `
    // b=c` is part of a's value and does not become a field.
    static const std::regex kField(R"( ([a-z_]+)=("(?:[^"\\]|\\.)*"|[^ "]+))");
    std::ifstream in(traceFile());
    std::vector<Line> lines;
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_match(text, match, kLine)) {
            ADD_FAILURE() << "malformed trace line: " << text;
            continue;
        }
        Line line;
        line.event = match[2];
        line.fields["pid"] = match[1];
        // This has to be a named string: the regex iterators and their matches point into it for
        // as long as the loop runs.
        const std::string rest = match[3];
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), kField);
             it != std::sregex_iterator(); ++it) {
            line.fields[(*it)[1]] = (*it)[2];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The one line of `event` written by `pid` for call `call`.
const Line* find(const std::vector<Line>& lines, const std::string& event, pid_t pid,
                 const std::string& call) {
    const Line* found = nullptr;
    for (const Line& line : lines) {
        // The count test comes before at("call"), which would throw on a line that has no such
        // field. The returned pointer points into `lines`, so the caller must keep that vector.
        if (line.event != event || line.fields.at("pid") != std::to_string(pid) ||
            line.fields.count("call") == 0 || line.fields.at("call") != call) {
            continue;
        }
        EXPECT_EQ(found, nullptr) << "two " << event << " lines for " << call;
        found = &line;
    }
    return found;
}

// This process's send lines of `code` to `peer`, in order.
std::vector<const Line*> sends(const std::vector<Line>& lines, pid_t peer,
                               transaction_code_t code) {
    std::vector<const Line*> found;
    char hex[16];
    // The code is compared as text, in lower-case hex without padding: kNotify, the second code,
    // gives "0x2".
    std::snprintf(hex, sizeof hex, "0x%x", code);
    for (const Line& line : lines) {
        if (line.event == "send" && line.fields.at("pid") == std::to_string(::getpid()) &&
            line.fields.at("peer") == std::to_string(peer) && line.fields.at("code") == hex) {
            found.push_back(&line);
        }
    }
    return found;
}

// "<pid>-<n>" of `pid`: the number part is a positive count.
bool isCallOf(const std::string& id, pid_t pid) {
    // The dash belongs to the prefix so that pid 12 does not match "123-4". An id that stops after
    // the dash is refused as well.
    const std::string prefix = std::to_string(pid) + "-";
    if (id.rfind(prefix, 0) != 0 || id.size() == prefix.size()) return false;
    // The digit check runs first because stoull throws on text that has no number. "12-7" passes
    // for pid 12, "12-0" and "12-7x" do not.
    return id.find_first_not_of("0123456789", prefix.size()) == std::string::npos &&
           std::stoull(id.substr(prefix.size())) > 0;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kTraceOn);
        // A new peer for each test gives the test a pid of its own, which is how sends() and
        // find() tell its lines from those of earlier tests in the shared file.
        process_ = std::make_unique<PeerProcess>("test." + std::to_string(::getpid()) + ".trace." +
                                                 std::to_string(++counter_));
        ASSERT_EQ(process_->error(), "");
        service_.replace(process_->service());
        ASSERT_NE(service_.rawHandle(), nullptr);
    }

    std::unique_ptr<PeerProcess> process_;
    // Declared after process_, so it is destroyed first and our reference goes before the peer's
    // process object does.
    ndk::SpAIBinder service_;
    static inline int counter_ = 0;
};

TEST_F(TraceTest, ACallsSendAndRecvLinesCarryTheCallersIdAcrossTheProcesses) {
    int32_t value = 0;
    std::string text;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(echo(service_.rawHandle(), 40 + i, "hello", &value, &text), STATUS_OK);
    }
    const pid_t peer = process_->pid();
    // Read after both replies. The pointers in `sent` and `recv` point into this vector, so it
    // must stay unchanged below.
    const std::vector<Line> lines = traceLines();
    const std::vector<const Line*> sent = sends(lines, peer, kEcho);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0]->fields.at("call"), sent[1]->fields.at("call")) << "each call its own id";
    for (const Line* send : sent) {
        const std::string call = send->fields.at("call");
        SCOPED_TRACE(call);
        EXPECT_TRUE(isCallOf(call, ::getpid())) << "made by the caller";
        EXPECT_EQ(send->fields.at("parent"), "-");
        EXPECT_EQ(send->fields.at("descriptor"), kPeerDescriptor);
        const Line* recv = find(lines, "recv", peer, call);
        ASSERT_NE(recv, nullptr) << "the callee's line names the caller's id";
        EXPECT_EQ(recv->fields.at("parent"), "-");
        EXPECT_EQ(recv->fields.at("peer"), std::to_string(::getpid()));
        // Both ends describe one transaction, so these fields must agree as text. "peer" is left
        // out because each side names the other one there.
        for (const char* key : {"descriptor", "code", "flags", "request", "reply", "status"}) {
            EXPECT_EQ(recv->fields.at(key), send->fields.at(key)) << key;
        }
        EXPECT_EQ(send->fields.count("request_hex"), 0u) << "no bytes unless asked for";
    }
}

TEST_F(TraceTest, ACallMadeWhileServingOneNamesItAsItsParent) {
    // The peer calls our object back while our call waits.
    ndk::SpAIBinder mine(newObject());
    int32_t result = 0;
    ASSERT_EQ(callWithBinder(service_.rawHandle(), kCallBack, mine.rawHandle(), 7, &result),
              STATUS_OK);
    ASSERT_EQ(result, 1007);
    const pid_t peer = process_->pid();
    const std::vector<Line> lines = traceLines();
    const std::vector<const Line*> outer = sends(lines, peer, kCallBack);
    ASSERT_EQ(outer.size(), 1u);
    const std::string outerCall = outer[0]->fields.at("call");
    ASSERT_NE(find(lines, "recv", peer, outerCall), nullptr);

    // The peer's sends while it serves our call (its interface query of our object, then
    // kNotify), and our recv of each, by the peer's ids.
    char notify[16];
    std::snprintf(notify, sizeof notify, "0x%x", kNotify);
    const Line* nestedSend = nullptr;
    // sends() does not fit here, as it looks for lines written by this process and the nested call
    // is sent by the peer.
    for (const Line& line : lines) {
        if (line.event == "send" && line.fields.at("pid") == std::to_string(peer) &&
            line.fields.at("code") == notify) {
            EXPECT_EQ(nestedSend, nullptr) << "one kNotify";
            nestedSend = &line;
        }
    }
    ASSERT_NE(nestedSend, nullptr);
    EXPECT_EQ(nestedSend->fields.at("parent"), outerCall) << "it names the call it serves";
    const std::string nestedCall = nestedSend->fields.at("call");
    EXPECT_TRUE(isCallOf(nestedCall, peer)) << nestedCall;
    // The roles are swapped for the nested call: this process is the callee, so the recv line
    // carries our pid but an id made by the peer.
    const Line* nestedRecv = find(lines, "recv", ::getpid(), nestedCall);
    ASSERT_NE(nestedRecv, nullptr);
    EXPECT_EQ(nestedRecv->fields.at("parent"), "-") << "a recv line names no parent";
    EXPECT_EQ(nestedRecv->fields.at("peer"), std::to_string(peer));
}

TEST(TraceEvents, ANameARefusalNamesIsWrittenEscapedAndNoLineCarriesAControlByte) {
    AIBinder* object = newObject();
    const std::string name = "bad name\n\x01\"\\";
    EXPECT_NE(AServiceManager_addService(object, name.c_str()), EX_NONE);
    AIBinder_decStrong(object);
    std::ifstream in(traceFile());
    std::stringstream text;
    text << in.rdbuf();
    // The newline becomes \x0a and the byte 1 becomes \x01, while the quote and the backslash each
    // get a backslash in front. The line therefore stays one line and its quoted value still ends
    // where it should.
    EXPECT_NE(text.str().find(" event=publish-refused instance=\"bad name\\x0a\\x01\\\"\\\\\" "
                              "reason=\""),
              std::string::npos)
            << text.str();
    for (const char c : text.str()) {
        if (c == '\n') continue;
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise compare as
        // a negative number and print as one.
        ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
                << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
    const std::vector<Line> lines = traceLines();  // and every line parses
    EXPECT_FALSE(lines.empty());
}

}  // namespace
}  // namespace transport_test
