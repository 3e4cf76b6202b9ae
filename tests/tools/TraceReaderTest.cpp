// Trace files read into events (TraceReader) and paired into decoded calls (CallPairing),
// from hand-written lines of two processes: a client 100 and a service 200.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CallPairing.h"
#include "Description.h"
#include "TraceReader.h"

namespace orvek::trace {
namespace {

using nlohmann::json;

// Builds trace lines in memory and checks what the reader and the pairing make of them, so no
// process runs and no trace file is opened. callLine formats one side of one call, with int32Hex
// and stringHex supplying the parcel bytes where a test needs decoding. pair then feeds each text
// to a TraceReader as a file of its own and hands the events to CallPairing with the shared
// description. The two reader tests stop at the events, while the pairing tests compare the
// resulting JSON, whose start times are worked out from each line's end time and duration.
constexpr const char* kIOvNfc = "vendor.orvek.hardware.nfc.IOvNfc";

// Parcel data in hex as the host platform lays it out: int32 in host order, a string as
// its length, its bytes, a NUL and zero padding to 4 bytes.
std::string int32Hex(int32_t value) {
    // Unsigned, so that shifting a negative value brings in no sign bits: -8 becomes f8ffffff. The
    // lowest byte is written first, so 4 becomes 04000000.
    const auto v = static_cast<uint32_t>(value);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff,
                  (v >> 16) & 0xff, v >> 24);
    return text;
}
// The length counts neither the NUL nor the padding. "high" gives 04000000, then 68696768, then 00
// and three padding bytes, 12 bytes in all.
std::string stringHex(const std::string& s) {
    std::string hex = int32Hex(static_cast<int32_t>(s.size()));
    char byte[3];
    for (const char c : s) {
        // Without the cast a char of 0x80 or more could be sign-extended, and the three-byte
        // buffer would then keep only the leading "ff".
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
        hex += byte;
    }
    hex += "00";
    // n starts with the NUL already counted, so a string of three characters gets no padding, and
    // an empty one still gets three bytes after its NUL.
    for (std::size_t n = s.size() + 1; n % 4 != 0; ++n) hex += "00";
    return hex;
}

// Where and when one process saw a call. A line is stamped when the call ends, so its start is
// endUs - durationUs; tests choose these two to place calls in time.
struct Side {
    int pid;
    int tid;
    long long endUs;  // t=
    long long durationUs;
};

// A send or recv line of an IOvNfc call; `extra` goes after status=, `hex` after
// duration_us=.
std::string callLine(const char* event, const Side& side, const std::string& call,
                     const std::string& parent, int peer, int code, std::size_t request,
                     std::size_t reply, const std::string& extra, const std::string& hex,
                     int status = 0, const char* descriptor = kIOvNfc, int flags = 0x10000000) {
    // Only the fixed head goes through this buffer, where snprintf would cut anything longer.
    // `extra` and `hex` are appended as strings afterwards, so parcel dumps may be of any length.
    // Both must bring their own leading space.
    char head[512];
    std::snprintf(head, sizeof head,
                  "binder_host: t=%lld.%06lld pid=%d tid=%d event=%s call=%s parent=%s peer=%d "
                  "descriptor=%s code=0x%x flags=0x%x request=%zu reply=%zu status=%d",
                  side.endUs / 1000000, side.endUs % 1000000, side.pid, side.tid, event,
                  call.c_str(), parent.c_str(), peer, descriptor, code, flags, request, reply,
                  status);
    // The microseconds above are padded to six digits, so an endUs of 5000300 is written as
    // t=5.000300; unpadded it would read as 5.300.
    return std::string(head) + extra + " duration_us=" + std::to_string(side.durationUs) + hex +
           "\n";
}

// Parsed once, on first use, and shared by the tests that pair calls. ADD_FAILURE is used because
// an ASSERT needs a function returning void; after a failed parse the tests go on with an empty
// description.
const describe::Description& description() {
    static const describe::Description d = [] {
        std::string error;
        auto parsed = describe::Description::embedded(&error);
        if (!parsed) ADD_FAILURE() << error;
        return parsed.value_or(describe::Description());
    }();
    return d;
}

// Expects no skipped line, so a mistake in a hand-written line fails the test at once rather than
// showing up as a missing call.
std::vector<json> pair(const std::vector<std::string>& files) {
    TraceReader reader;
    for (std::size_t i = 0; i < files.size(); ++i) {
        reader.addText(files[i], "file" + std::to_string(i));
    }
    EXPECT_EQ(reader.skipped(), 0u);
    return CallPairing(description()).calls(reader.events());
}

// The interface token that begins every IOvNfc request.
const std::string kToken = stringHex(kIOvNfc);

// The time becomes whole microseconds: 1798890566.000042 is 1798890566 * 1000000 + 42. The head's
// own keys are not kept among the fields, hence three of them, and an empty value stays distinct
// from an absent one, which gives nullptr.
TEST(TraceReader, ReadsTheHeadAndUnescapesQuotedValues) {
    Event event;
    ASSERT_TRUE(TraceReader::parseLine(
            "binder_host: t=1798890566.000042 pid=31920 tid=31922 event=published "
            "instance=a/b file=\"quote\\\" back\\\\ nl\\x0a end\" empty=\"\"",
            &event));
    EXPECT_EQ(event.timeUs, 1798890566000042);
    EXPECT_EQ(event.pid, 31920);
    EXPECT_EQ(event.tid, 31922);
    EXPECT_EQ(event.name, "published");
    ASSERT_EQ(event.fields.size(), 3u);
    EXPECT_EQ(*event.field("instance"), "a/b");
    EXPECT_EQ(*event.field("file"), "quote\" back\\ nl\n end");
    EXPECT_EQ(*event.field("empty"), "");
    EXPECT_EQ(event.field("missing"), nullptr);
}

// Each case puts a line without the prefix first, a good line second and the broken one third. The
// first counts as foreign, not as skipped, and the broken line must cost neither the good event
// nor the line numbering.
TEST(TraceReader, SkipsAndCountsLinesThatDoNotParseAndKeepsTheRest) {
    const std::string good =
            callLine("send", {100, 101, 5000000, 10}, "100-1", "-", 200, 4, 76, 16, "", "");
    struct Case {
        const char* name;
        std::string line;  // with its newline, or without when cut
    };
    // Dropping the last 20 characters of the good line takes away the newline, the duration and
    // half of the status key, so the line ends in "stat".
    const std::vector<Case> cases = {
            {"cut at the end of the file", good.substr(0, good.size() - 20)},
            {"cut inside a quoted value",
             "binder_host: t=1.000000 pid=1 tid=1 event=directory path=\"/tmp/x\n"},
            {"no number where one must be",
             "binder_host: t=1.000000 pid=1 tid=1 event=send call=1-1 parent=- peer=2 "
             "descriptor=- code=zz flags=0x0 request=0 reply=0 status=0 duration_us=1\n"},
            {"a send without its numbers", "binder_host: t=1.000000 pid=1 tid=1 event=send\n"},
            {"a time without its microseconds", "binder_host: t=1.5 pid=1 tid=1 event=x\n"},
            {"a control byte in a value",
             std::string("binder_host: t=1.000000 pid=1 tid=1 event=x a=\"\x01\"\n")},
            {"an unknown escape", "binder_host: t=1.000000 pid=1 tid=1 event=x a=\"\\q\"\n"},
            {"an unquoted value with a quote",
             "binder_host: t=1.000000 pid=1 tid=1 event=x a=b\"\n"},
            {"garbage after the prefix", "binder_host: \x7f\x7f garbage\n"},
            {"a negative pid", "binder_host: t=1.000000 pid=-4 tid=1 event=x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceReader reader;
        reader.addText("some other output on stderr\n" + good + c.line, "f");
        EXPECT_EQ(reader.skipped(), 1u);
        EXPECT_EQ(reader.foreign(), 1u);
        ASSERT_EQ(reader.events().size(), 1u);
        EXPECT_EQ(reader.events()[0].line, 2u);
        EXPECT_EQ(reader.skippedPlaces(), std::vector<std::string>{"f:3"});
    }
}

// The service's file goes in first, so the pairing may not depend on meeting the caller's line
// before the callee's. The shared call id 100-7 joins them, and each side keeps its own times: the
// client starts at 5000300 - 250 = 5000050, the service at 5000200 - 40 = 5000160.
TEST(CallPairing, PairsASendWithItsRecvAcrossFilesAndDecodesIt) {
    const std::string request = kToken + stringHex("persist.vendor.nfc.rf_power");
    // A reply opens with an int32 status, 0 for no exception, and the returned string follows it.
    const std::string reply = int32Hex(0) + stringHex("high");
    const std::string hex = " request_hex=" + request + " reply_hex=" + reply;
    const std::size_t requestBytes = request.size() / 2;
    const std::size_t replyBytes = reply.size() / 2;
    const std::string client = callLine("send", {100, 101, 5000300, 250}, "100-7", "-", 200, 4,
                                        requestBytes, replyBytes, " exception=0", hex);
    const std::string service = callLine("recv", {200, 202, 5000200, 40}, "100-7", "-", 100, 4,
                                         requestBytes, replyBytes, " exception=0", hex);
    const std::vector<json> calls = pair({service, client});
    ASSERT_EQ(calls.size(), 1u);
    // Compared as a whole object, so a key added to, renamed in or dropped from the call's JSON
    // fails here too.
    const json expected = {
            {"call", "100-7"},
            {"parent", nullptr},
            {"depth", 0},
            {"client", {{"pid", 100}, {"tid", 101}}},
            {"server", {{"pid", 200}, {"tid", 202}}},
            {"interface", kIOvNfc},
            {"method", "getVendorProp"},
            {"code", 4},
            {"oneway", false},
            {"arguments", {{"key", "persist.vendor.nfc.rf_power"}}},
            {"result", "high"},
            {"status", 0},
            {"exception", nullptr},
            {"outcome", "ok"},
            {"start_us", 5000050},
            {"duration_us", 250},
            {"server_start_us", 5000160},
            {"server_duration_us", 40},
            {"request_bytes", requestBytes},
            {"reply_bytes", replyBytes},
            {"request_hex", request},
            {"reply_hex", reply},
    };
    EXPECT_EQ(calls[0], expected) << calls[0].dump(1);
}

// Arguments and result decode independently of the outcome: a call that ends in an exception still
// shows its key, and a successful one without bytes shows null for both.
TEST(CallPairing, OutcomesAndWhatCanBeDecoded) {
    const std::string request = kToken + stringHex("vendor.nfc.missing");
    const std::size_t requestBytes = request.size() / 2;
    struct Case {
        const char* name;
        std::string line;
        json arguments;
        json result;
        json exception;
        const char* outcome;
    };
    const Side side{100, 101, 9000000, 5};
    // In the cut case, 80 hex digits are exactly the 40-byte interface token (4 for the length, 32
    // characters, NUL and padding), so the argument is gone, and the reply keeps only its status
    // word. The service_specific key is expected only for the service-specific exception, although
    // the line with -7 carries the field too. The last case differs from the default flags in the
    // lowest bit, which makes the call one-way.
    const std::vector<Case> cases = {
            {"a service-specific exception, with its message",
             callLine("send", side, "100-1", "-", 200, 4, requestBytes, 32,
                      " exception=-8 service_specific=1 message=\"no \\\"key\\\"\"",
                      " request_hex=" + request + " reply_hex=\"\""),
             {{"key", "vendor.nfc.missing"}},
             nullptr,
             {{"code", -8},
              {"name", "EX_SERVICE_SPECIFIC"},
              {"service_specific", 1},
              {"message", "no \"key\""}},
             "exception"},
            {"another exception: no service-specific code",
             callLine("send", side, "100-1", "-", 200, 1, 0, 36,
                      " exception=-7 service_specific=0 message=\"unknown command\"", ""),
             nullptr,
             nullptr,
             {{"code", -7}, {"name", "EX_UNSUPPORTED_OPERATION"}, {"message", "unknown command"}},
             "exception"},
            {"a transport failure",
             callLine("send", side, "100-1", "-", 200, 4, 76, 0, "", "", -32), nullptr, nullptr,
             nullptr, "transport error"},
            {"no bytes traced",
             callLine("send", side, "100-1", "-", 200, 4, 76, 16, " exception=0", ""), nullptr,
             nullptr, nullptr, "ok"},
            {"bytes cut short",
             callLine("send", side, "100-1", "-", 200, 4, requestBytes, 16, " exception=0",
                      " request_hex=" + request.substr(0, 80) + " reply_hex=00000000"),
             nullptr, nullptr, nullptr, "ok"},
            {"a binder argument, one-way flag set",
             callLine("send", side, "100-1", "-", 200, 2, 48, 0, "",
                      " request_hex=" + kToken + "72646e6200000000", 0, kIOvNfc, 0x10000001),
             {{"callback", {{"binder", "object"}}}},
             nullptr,
             nullptr,
             "one-way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<json> calls = pair({c.line});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["arguments"], c.arguments);
        EXPECT_EQ(calls[0]["result"], c.result);
        EXPECT_EQ(calls[0]["exception"], c.exception);
        EXPECT_EQ(calls[0]["outcome"], c.outcome);
        EXPECT_EQ(calls[0]["server"], nullptr);
        EXPECT_EQ(calls[0]["server_start_us"], nullptr);
    }
}

// With a recv line alone the call starts at 7000000 - 30 = 6999970. The line's peer=100 does not
// make a client entry; that stays null.
TEST(CallPairing, OnlyTheCalleesLineGivesItsTimesAndNamesThePlatformsCodes) {
    // An interface query, whose caller's trace is not among the files.
    const std::vector<json> calls = pair({callLine("recv", {200, 202, 7000000, 30}, "100-3", "-",
                                                   100, 0x5f4e5446, 0, 40, "", "", 0, kIOvNfc, 0)});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["client"], nullptr);
    EXPECT_EQ(calls[0]["server"], json({{"pid", 200}, {"tid", 202}}));
    EXPECT_EQ(calls[0]["method"], "interface");
    EXPECT_EQ(calls[0]["interface"], kIOvNfc);
    EXPECT_EQ(calls[0]["start_us"], 6999970);
    EXPECT_EQ(calls[0]["server_start_us"], nullptr) << "the callee's times are the call's";
}

TEST(CallPairing, NestedCallsFollowTheirParentOneLevelDeeperAndRootsGoByTheirStart) {
    // 100-1 (client) -> the service calls back 200-1 while serving it, which nests 100-2
    // back in the client; 100-3 starts during 100-1 on another thread; 200-9 names a parent
    // not in the files; 300-1 and 300-2 name each other.
    const auto send = [](int pid, long long end, long long duration, const std::string& call,
                         const std::string& parent) {
        // The tid follows from the pid, and sizes and bytes stay empty, since only ids, parents
        // and times matter to the order.
        return callLine("send", {pid, pid + 1, end, duration}, call, parent, 1, 4, 0, 0, "", "");
    };
    // The starts, end minus duration, are 1000000 for 100-1, 1000005 for 200-9, 1000040 for 100-3
    // and 1000290 for 300-1. 200-1 and 100-2 start after 200-9 but are listed before it, because a
    // call's whole subtree comes before the next root. The loop between 300-1 and 300-2 is broken
    // at the earlier one, which becomes a root, so neither is lost or repeated.
    const std::string text =
            send(100, 1000100, 100, "100-1", "-") + send(200, 1000080, 60, "200-1", "100-1") +
            send(100, 1000070, 20, "100-2", "200-1") + send(100, 1000500, 460, "100-3", "-") +
            send(200, 1000010, 5, "200-9", "999-1") + send(300, 1000300, 10, "300-1", "300-2") +
            send(300, 1000400, 10, "300-2", "300-1");
    const std::vector<json> calls = pair({text});
    std::vector<std::pair<std::string, int>> order;
    for (const json& c : calls) order.emplace_back(c["call"], c["depth"]);
    const std::vector<std::pair<std::string, int>> expected = {
            {"100-1", 0}, {"200-1", 1}, {"100-2", 2}, {"200-9", 0},
            {"100-3", 0}, {"300-1", 0}, {"300-2", 1},
    };
    EXPECT_EQ(order, expected);
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[3]["parent"], "999-1") << "named even when not in the files";
}

// Both lines are the caller's side of the same id, so neither may fill the other's server half.
TEST(CallPairing, TheSameFileTwiceGivesEveryCallTwiceNotOneMerged) {
    const std::string line =
            callLine("send", {100, 101, 2000000, 10}, "100-1", "-", 200, 4, 0, 0, "", "");
    const std::vector<json> calls = pair({line, line});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["server"], nullptr);
    EXPECT_EQ(calls[1]["server"], nullptr);
}

}  // namespace
}  // namespace orvek::trace
