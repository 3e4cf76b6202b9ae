// The trace's lines as written: the keys of a transaction in their order, the status header
// of a reply decoded, values a peer controls escaped, and the bytes cut at
// BINDER_HOST_TRACE_BYTES. The program's main turns the trace on into a file of its own
// (with 8 bytes of hex) before any test runs; each test reads what it appended.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/temp_dir.h>

#include "parcel.h"
#include "status.h"
#include "trace.h"

namespace binder_host::trace {
namespace {

constexpr std::size_t kBytes = 8;
std::string gTraceFile;

std::string readAll() {
    std::ifstream in(gTraceFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines a block of a test appends to the trace.
class TraceFile {
public:
    TraceFile() : start_(readAll().size()) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream in(readAll().substr(start_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::size_t start_;
};

// What follows the line's " event=NAME".
std::string afterEvent(const std::string& line, const std::string& name) {
    const std::string marker = " event=" + name + " ";
    const std::size_t at = line.find(marker);
    return at == std::string::npos ? std::string() : line.substr(at + marker.size());
}

// "duration_us=N" holds a measured number: replaced, so lines compare whole.
std::string withoutDuration(std::string text) {
    const std::size_t at = text.find("duration_us=");
    if (at == std::string::npos) return text;
    const std::size_t end = text.find(' ', at);
    return text.replace(at, (end == std::string::npos ? text.size() : end) - at, "duration_us=D");
}

bool printable(const std::string& line) {
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            return false;
        }
    }
    return true;
}

TEST(TraceLines, ValuesArePlainOrQuotedAndEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
            {"vendor.orvek.hardware.nfc.IOvNfc/default",
             "vendor.orvek.hardware.nfc.IOvNfc/default"},
            {"a-b_c:d", "a-b_c:d"},
            {"", "\"\""},
            {"two words", "\"two words\""},
            {"say \"hi\"", "\"say \\\"hi\\\"\""},
            {"back\\slash", "\"back\\\\slash\""},
            {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
            {"line\nbreak\r\x1b[2J", "\"line\\x0abreak\\x0d\\x1b[2J\""},
            {"\x7f\xc3\xa9", "\"\\x7f\\xc3\\xa9\""},
            {"key=value", "\"key=value\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(value(c.in), c.out);
    }
    EXPECT_EQ(value(std::string(kMaxTraceValue + 10, 'x')), std::string(kMaxTraceValue, 'x'))
            << "cut to its bound before it is escaped";
    EXPECT_EQ(value("ab cd", 2), "ab");
}

TEST(TraceLines, ASendNamesItsCallParentStatusHeaderAndBytes) {
    AParcel request;
    ASSERT_EQ(request.writeString("orvek.test.IThing", 17), STATUS_OK);
    AParcel reply;
    ASSERT_EQ(reply.writeStatusHeader(AStatus::fromServiceSpecific(3, "no \"key\"\n\x01")),
              STATUS_OK);
    ASSERT_TRUE(reply.startsWithStatusHeader());
    Transaction call;
    call.call = (uint64_t{1234} << 32) | 7;
    call.parent = (uint64_t{99} << 32) | 4294967295u;
    call.peer = 4321;
    call.descriptor = "bad\tdescriptor\"";
    call.code = 5;
    call.flags = FLAG_PRIVATE_VENDOR;
    call.request = &request;
    call.reply = &reply;
    call.status = STATUS_OK;
    call.start = Clock::now();
    const TraceFile file;
    transaction("send", call);
    const std::vector<std::string> lines = file.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(printable(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].rfind("binder_host: t=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" pid=" + std::to_string(::getpid()) + " tid="), std::string::npos);
    EXPECT_EQ(withoutDuration(afterEvent(lines[0], "send")),
              "call=1234-7 parent=99-4294967295 peer=4321 descriptor=\"bad\\x09descriptor\\\"\" "
              "code=0x5 flags=0x10000000 request=" +
                      std::to_string(request.dataSize()) +
                      " reply=" + std::to_string(reply.dataSize()) +
                      " status=0 exception=-8 service_specific=3 message=\"no "
                      "\\\"key\\\"\\x0a\\x01\" "
                      "duration_us=D request_hex=110000006f727665 reply_hex=f8ffffff0a000000");
}

TEST(TraceLines, ARecvWithoutReplyOrHeaderHasNeitherAndEmptyBytesAreQuoted) {
    struct Case {
        const char* name;
        bool reply;        // the call has a reply
        bool header;       // which starts with a status header
        const char* rest;  // after status=
    };
    const std::vector<Case> cases = {
            {"one-way: no reply", false, false, " duration_us=D request_hex=\"\""},
            {"a reply without a header (a platform code)", true, false,
             " duration_us=D request_hex=\"\" reply_hex=01000000"},
            {"an OK header", true, true,
             " exception=0 duration_us=D request_hex=\"\" reply_hex=00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AParcel request;
        AParcel reply;
        if (c.header) {
            ASSERT_EQ(reply.writeStatusHeader(AStatus()), STATUS_OK);
        } else {
            ASSERT_EQ(reply.writeInt32(1), STATUS_OK);
        }
        Transaction call;
        call.peer = 7;
        call.code = 0x5f4e5446;
        call.request = &request;
        call.reply = c.reply ? &reply : nullptr;
        call.start = Clock::now();
        const TraceFile file;
        transaction("recv", call);
        const std::vector<std::string> lines = file.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(withoutDuration(afterEvent(lines[0], "recv")),
                  std::string("call=- parent=- peer=7 descriptor=- code=0x5f4e5446 flags=0x0 "
                              "request=0 reply=") +
                          (c.reply ? "4" : "0") + " status=0" + c.rest);
    }
}

TEST(TraceLines, AMalformedHeaderMarkedAsOneIsLeftOut) {
    // A reply that a peer marks as starting with a header but holds a string running past
    // its end: the header is not decoded, the line is still whole.
    AParcel reply;
    ASSERT_EQ(reply.writeInt32(EX_ILLEGAL_STATE), STATUS_OK);
    ASSERT_EQ(reply.writeInt32(1000), STATUS_OK);
    reply.markStatusHeader();
    AParcel request;
    Transaction call;
    call.request = &request;
    call.reply = &reply;
    call.start = Clock::now();
    const TraceFile file;
    transaction("send", call);
    const std::vector<std::string> lines = file.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("exception="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" reply_hex=fbffffffe8030000"), std::string::npos) << lines[0];
}

TEST(TraceLines, BytesAreCutAtTheirBoundAndALongLineStillEndsInANewline) {
    AParcel request;
    const std::string big(3000, '\x01');
    ASSERT_EQ(request.writeString(big.data(), static_cast<int32_t>(big.size())), STATUS_OK);
    const TraceFile file;
    event("published", "instance=%s file=%s", value(big).c_str(), value(big).c_str());
    Transaction call;
    call.descriptor = big.c_str();
    call.request = &request;
    call.start = Clock::now();
    transaction("send", call);
    const std::vector<std::string> lines = file.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_LE(line.size() + 1, kMaxTraceLine + 4 * kBytes + 64);
        EXPECT_TRUE(printable(line));
    }
    EXPECT_NE(lines[1].find(" request=3008 "), std::string::npos);
    EXPECT_NE(lines[1].find(" request_hex=b80b000001010101"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 28), "request_hex=b80b000001010101");
}

TEST(TraceLines, TheBytesSettingIsADecimalNumberCappedAtTheTransactionLimit) {
    struct Case {
        const char* text;
        std::size_t bytes;
    };
    const std::vector<Case> cases = {
            {nullptr, 0},
            {"", 0},
            {"0", 0},
            {"64", 64},
            {"1048576", 1048576},
            {"1048577", kMaxTraceBytes},
            {"99999999999999999999999", kMaxTraceBytes},
            {"-5", 0},
            {"+5", 0},
            {" 5", 0},
            {"5 ", 0},
            {"0x10", 0},
            {"lots", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
        EXPECT_EQ(traceBytesFrom(c.text), c.bytes);
    }
    EXPECT_EQ(traceBytes(), kBytes) << "what the environment said";
}

}  // namespace
}  // namespace binder_host::trace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    static orvek_test::TempDir directory("orvek-trace");
    if (directory.path().empty()) {
        std::fprintf(stderr, "trace test: %s\n", directory.error().c_str());
        return 1;
    }
    binder_host::trace::gTraceFile = directory.path() + "/trace";
    ::setenv("BINDER_HOST_TRACE", binder_host::trace::gTraceFile.c_str(), 1);
    ::setenv("BINDER_HOST_TRACE_BYTES", std::to_string(binder_host::trace::kBytes).c_str(), 1);
    binder_host::trace::configureFromEnvironment();
    if (!binder_host::trace::enabled()) {
        std::fprintf(stderr, "trace test: the trace did not turn on\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
