// The Limits tables of README.md and platform/README.md state the transport's Limits
// (socket/limits.h): every field is named in a row, and a value changed on one side only
// fails here.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "socket/limits.h"

namespace binder_host::ipc {
namespace {

// The path is joined to the source directory fixed at build time, so the working directory of the
// test run does not matter. A file that cannot be opened gives an empty string instead of an
// error; callers notice it as missing rows or by checking for empty.
std::string readFile(const std::string& relative) {
    std::ifstream in(std::string(ORVEK_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    // Inserting the stream buffer copies the whole file unchanged, newlines included. rowOf and
    // the field pattern below both rely on those newlines.
    text << in.rdbuf();
    return text.str();
}

// How the READMEs write each kind of value.
std::string ms(int value) {
    // Whole seconds lose the smaller unit: 2000 gives "2 s", while 1500 stays "1500 ms" and never
    // becomes a fraction.
    return value % 1000 == 0 ? std::to_string(value / 1000) + " s" : std::to_string(value) + " ms";
}
std::string ns(uint64_t value) {
    // The match against the README is byte for byte, so the table must use this same micro
    // character. 50000 gives "50 µs", 1500 gives "1500 ns".
    return value % 1000 == 0 ? std::to_string(value / 1000) + " µs" : std::to_string(value) + " ns";
}
std::string bytes(size_t value) {
    // MiB has to be tried before KiB, because a whole number of MiB is also a whole number of KiB:
    // 1048576 would otherwise read "1024 KiB". A size that is neither, such as 1048577, is written
    // out in bytes.
    if (value % (1024 * 1024) == 0) return std::to_string(value / (1024 * 1024)) + " MiB";
    if (value % 1024 == 0) return std::to_string(value / 1024) + " KiB";
    return std::to_string(value) + " bytes";
}
// A size above a whole MiB: "1 MiB + 64 KiB".
std::string frameBytes(size_t value) {
    const size_t mib = 1024 * 1024;
    // Up to one MiB, or at an exact multiple, there is no remainder worth splitting off, and the
    // plain form is used.
    if (value <= mib || value % mib == 0) return bytes(value);
    // Integer division drops the remainder to get the MiB part. For 1114112 that part is 1048576
    // and the rest 65536, giving "1 MiB + 64 KiB" where bytes alone would say "1088 KiB".
    return bytes(value / mib * mib) + " + " + bytes(value % mib);
}
// The argument divides the descriptor limit, so a larger number means a smaller share: 2 gives
// "half", 4 "a quarter", and 8 falls through to "1/8".
std::string share(size_t divisor) {
    if (divisor == 2) return "half";
    if (divisor == 4) return "a quarter";
    return "1/" + std::to_string(divisor);
}
// A template because the fields have different integer types; std::to_string then picks the
// overload for each without a narrowing conversion.
template <typename T>
std::string n(T value) {
    return std::to_string(value);
}

// One expected table row. The values may stand anywhere in the row and in any order, but each of
// them has to be found there.
struct Row {
    const char* readme;
    // Compared literally with the cell, backticks and parentheses included, so rewording a first
    // cell in a README needs the same edit in rows.
    const char* what;  // the row's first cell
    std::vector<std::string> values;
};

// Builds each expected text from the limits passed in, not from the defaults. That is what lets a
// test change one field in a copy and see the expectation move away from the README. A new field
// needs a value here, the matching README text and an entry in kChanges.
std::vector<Row> rows(const Limits& l) {
    // The payload limit is shown as the data limit plus what is left for the rest of the frame.
    // The subtraction is only meaningful while maxFramePayload is at least maxTransactionData.
    // Raising maxTransactionData alone alters both terms, raising maxFramePayload only the second.
    const std::string frame =
            bytes(l.maxTransactionData) + " + " + bytes(l.maxFramePayload - l.maxTransactionData);
    // Some values stop right after a closing backtick, without the parenthesis. This lets the
    // README carry on with more text inside the same parentheses and still match.
    return {
            {"README.md", "instance names", {"1 to " + n(l.maxInstanceNameLength) + " characters"}},
            {"README.md", "one transaction's data across processes", {bytes(l.maxTransactionData)}},
            {"README.md", "frame accepted from a peer", {frame}},
            {"README.md",
             "per transaction",
             {n(l.maxFdsPerFrame) + " file descriptors", n(l.maxForwardedPerFrame) + " binders"}},
            {"README.md",
             "grants pending",
             {n(l.maxGrantsPerProcess) + " (object, grantor, receiver) per forwarding process",
              n(l.maxGrants) + " in total"}},
            {"README.md",
             "`waitForService` / `getService`",
             {ms(l.waitForServiceTimeoutMs) + " / " + ms(l.getServiceTimeoutMs)}},
            {"README.md", "hello on a new connection", {ms(l.handshakeTimeoutMs)}},
            {"README.md", "connect to an endpoint or service socket", {ms(l.connectTimeoutMs)}},
            {"README.md", "serving threads", {"default " + n(l.defaultMaxIdleThreads)}},
            {"README.md", "nested calls across processes", {n(l.maxNestedRequests) + " requests"}},
            {"README.md",
             "incoming call connections (each one serving thread)",
             {n(l.maxCallConnectionsPerProcess) + " per process",
              n(l.maxCallConnections) + " in total",
              share(l.callConnectionDescriptorShare) + " of the descriptor limit"}},
            {"README.md", "a peer's frames in memory", {bytes(l.keptReceiveCapacity)}},
            {"README.md",
             "large buffers kept for the process",
             {bytes(l.keptReceiveCapacity), "at most " + n(l.maxKeptLargeBuffers),
              bytes(l.maxKeptLargeBufferBytes) + " together",
              ms(l.keptLargeBufferIdleMs) + " unused"}},
            {"README.md",
             "payloads in a sealed memfd",
             {"default: none, " + frameBytes(l.defaultSealedPayloadThreshold)}},
            {"README.md",
             "a forwarded binder's owner answering its acquire or grant",
             {ms(l.referenceExchangeTimeoutMs)}},
            {"README.md",
             "lifelines",
             {n(l.maxLifelinesPerProcess) + " per process", n(l.maxLifelines) + " in total",
              share(l.lifelineDescriptorShare) + " of the descriptor limit"}},
            {"README.md",
             "connections awaiting a hello",
             {n(l.maxPendingHellosPerProcess) + " per process", n(l.maxPendingHellos) + " in total",
              ms(l.helloArrivalTimeoutMs) + " after its accept"}},
            {"README.md", "out of descriptors on accept", {ms(l.acceptBackoffMs)}},
            {"README.md",
             "release notices to a peer that does not read",
             {n(l.maxQueuedReleases) + " for one peer",
              n(l.maxQueuedReleasesPerProcess) + " for all the peers of one process"}},
            {"README.md",
             "trace monitors of one process",
             {n(l.maxTraceMonitors) + " at once", bytes(l.maxTraceMonitorBytes) + " of each call"}},
            {"README.md",
             "poll before a blocking read across processes",
             {"default " + n(l.defaultSpinCeilingUs), "at most " + n(l.maxSpinCeilingUs)}},

            {"platform/README.md",
             "transaction data across processes",
             {bytes(l.maxTransactionData) + " (`kMaxTransactionData`"}},
            {"platform/README.md", "frame accepted from a peer", {frame + " payload"}},
            {"platform/README.md",
             "descriptors per transaction",
             {n(l.maxFdsPerFrame) + " (`kMaxFdsPerFrame`)"}},
            {"platform/README.md",
             "binders forwarded from a third process per transaction",
             {n(l.maxForwardedPerFrame) + " (`kMaxForwardedPerFrame`)",
              // A kGrant names at most one frame's forwarded binders.
              l.maxGrantedPerFrame == l.maxForwardedPerFrame ? "names at most as many"
                                                             : n(l.maxGrantedPerFrame)}},
            {"platform/README.md",
             "grants pending with an owner",
             {n(l.maxGrantsPerProcess) + " distinct", n(l.maxGrants) + " in total"}},
            {"platform/README.md",
             "instance names",
             {"1 to " + n(l.maxInstanceNameLength) + " characters"}},
            {"platform/README.md",
             "hello on a new connection",
             {ms(l.handshakeTimeoutMs) + " (`kHandshakeTimeoutMs`)",
              ms(l.helloArrivalTimeoutMs) + " after its accept"}},
            {"platform/README.md",
             "connections awaiting their hello",
             {n(l.maxPendingHellosPerProcess) + " per process",
              n(l.maxPendingHellos) + " in total"}},
            {"platform/README.md",
             "`waitForService` / `getService`",
             {ms(l.waitForServiceTimeoutMs) + " / " + ms(l.getServiceTimeoutMs)}},
            {"platform/README.md", "serving threads", {"default " + n(l.defaultMaxIdleThreads)}},
            {"platform/README.md", "nested requests", {n(l.maxNestedRequests) + " requests"}},
            {"platform/README.md",
             "incoming call connections",
             {n(l.maxCallConnectionsPerProcess) + " per process",
              n(l.maxCallConnections) + " in total",
              share(l.callConnectionDescriptorShare) + " of the descriptor limit"}},
            {"platform/README.md",
             "receive buffers",
             {bytes(l.keptReceiveCapacity) + " (`kKeptCapacity`)"}},
            {"platform/README.md",
             "large buffers kept for the process",
             {n(l.maxKeptLargeBuffers) + " (`kMaxKeptLargeBuffers`)",
              bytes(l.maxKeptLargeBufferBytes) + " together (`kMaxKeptLargeBufferBytes`)",
              ms(l.keptLargeBufferIdleMs) + " (`kKeptLargeBufferIdleMs`)"}},
            {"platform/README.md",
             "sealed payloads",
             {frameBytes(l.defaultSealedPayloadThreshold) + " (`kDefaultSealedPayloadThreshold`)"}},
            {"platform/README.md",
             "descriptors or memory exhausted on accept",
             {ms(l.acceptBackoffMs) + " (`kAcceptBackoffMs`)"}},
            {"platform/README.md",
             "connecting to a directory entry",
             {ms(l.connectTimeoutMs) + " (`kConnectTimeoutMs`"}},
            {"platform/README.md",
             "acquires and grants (`kAcquire`, `kGrant`)",
             {ms(l.referenceExchangeTimeoutMs) + " (`kReferenceExchangeTimeoutMs`"}},
            {"platform/README.md",
             "lifelines",
             {n(l.maxLifelinesPerProcess) + " of one process", n(l.maxLifelines) + " in total",
              share(l.lifelineDescriptorShare) + " of the descriptor limit"}},
            {"platform/README.md",
             "release notices to a peer",
             {n(l.maxQueuedReleases) + " queued per peer",
              n(l.maxQueuedReleasesPerProcess) + " for all the peers of one process"}},
            {"platform/README.md",
             "poll before a blocking read",
             {"default " + n(l.defaultSpinCeilingUs) + " (`kDefaultSpinCeilingUs`)",
              "at most " + n(l.maxSpinCeilingUs) + " (`kMaxSpinCeilingUs`)"}},
            {"platform/README.md",
             "trace monitors",
             {n(l.maxTraceMonitors) + " attached at once (`maxTraceMonitors`",
              bytes(l.maxTraceMonitorBytes) + " (`maxTraceMonitorBytes`)"}},
            {"platform/README.md",
             "poll window",
             {"starts at " + ns(l.spinGrowStartNs), "one wait in " + n(l.spinProbeEvery),
              ns(l.spinPreemptedNs) + " apart (`kSpinPreemptedNs`"}},
    };
}

// The row of `readme`'s Limits section whose first cell is `what`, or empty.
std::string rowOf(const std::string& readme, const std::string& what) {
    // The heading must be a whole line with a newline before it, so a longer heading that merely
    // starts with the same words is not taken.
    const size_t section = readme.find("\n## Limits\n");
    if (section == std::string::npos) return {};
    // The search starts one past the heading's own newline, or it would find that heading again.
    // Subsections starting with three hashes do not end the section, since a space must follow the
    // second one.
    const size_t end = readme.find("\n## ", section + 1);
    // When Limits is the last section, end is npos; the difference is then still at least the
    // remaining length, and substr stops at the end of the text.
    std::istringstream lines(readme.substr(section, end - section));
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests for a prefix only. The closing " |" makes the cell match in
        // full: "lifelines" does not pick a row whose cell is "lifelines in total". The first
        // matching row wins.
        if (line.rfind("| " + what + " |", 0) == 0) return line;
    }
    return {};
}

// `value` stands in `row` as a whole: not part of a longer number or word.
bool states(const std::string& row, const std::string& value) {
    // The cast matters because isalnum is undefined for negative values, and the bytes of a
    // character such as µ can be negative in a plain char.
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    // Each occurrence is tried in turn, moving on by one character, since an early one may be
    // inside a longer number while a later one stands alone.
    for (size_t at = row.find(value); at != std::string::npos; at = row.find(value, at + 1)) {
        // A boundary is needed only where both neighbours are letters or digits. "8 in total" is
        // refused inside "128 in total", because 2 and 8 touch. The value must not be empty, as
        // its first and last characters are read.
        const bool startOk = at == 0 || !word(row[at - 1]) || !word(value.front());
        const size_t after = at + value.size();
        // The same rule at the other end: "1 s" does not match "1 second", but a value ending in a
        // backtick or parenthesis may be followed by anything.
        const bool endOk = after == row.size() || !word(row[after]) || !word(value.back());
        if (startOk && endOk) return true;
    }
    return false;
}

// What the READMEs fail to state of `limits`: one line per value missing from its row.
std::vector<std::string> mismatches(const Limits& limits) {
    std::vector<std::string> found;
    const std::string top = readFile("README.md");
    const std::string platform = readFile("platform/README.md");
    // Files are read once per call and shared by all rows. An unreadable README therefore shows up
    // as one "no row" entry for each of its rows.
    for (const Row& row : rows(limits)) {
        const std::string line =
                rowOf(std::string(row.readme) == "README.md" ? top : platform, row.what);
        if (line.empty()) {
            found.push_back(std::string(row.readme) + ": no row '" + row.what + "'");
            // Without the row its values cannot be looked up, so one entry stands for all of them.
            continue;
        }
        for (const std::string& value : row.values) {
            if (!states(line, value)) {
                found.push_back(std::string(row.readme) + ", row '" + row.what + "': no '" + value +
                                "'");
            }
        }
    }
    return found;
}

// Joins the whole list into the failure message, so a single run shows each README value that has
// to be corrected.
TEST(LimitsTables, StateEveryDefault) {
    const std::vector<std::string> found = mismatches(kDefaultLimits);
    std::string all;
    for (const std::string& line : found) all += line + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

// One change of each field: a table that stays as it was must fail.
#define LIMITS_FIELD(name)                     \
    {                                          \
#name, [](Limits & l) { l.name += 1; } \
    }
// The macro stores the field's name as text beside a function that adds one to it. The name labels
// failures and is what CoverEveryFieldOfTheStruct compares. Adding one is enough to alter the
// written form: 10000 ms turns from "10 s" into "10001 ms".
const std::vector<std::pair<std::string, std::function<void(Limits&)>>> kChanges = {
        LIMITS_FIELD(maxTransactionData),
        LIMITS_FIELD(maxFramePayload),
        LIMITS_FIELD(maxFdsPerFrame),
        LIMITS_FIELD(maxForwardedPerFrame),
        LIMITS_FIELD(maxGrantedPerFrame),
        LIMITS_FIELD(keptReceiveCapacity),
        LIMITS_FIELD(defaultSealedPayloadThreshold),
        LIMITS_FIELD(maxKeptLargeBuffers),
        LIMITS_FIELD(maxKeptLargeBufferBytes),
        LIMITS_FIELD(keptLargeBufferIdleMs),
        LIMITS_FIELD(maxNestedRequests),
        LIMITS_FIELD(referenceExchangeTimeoutMs),
        LIMITS_FIELD(handshakeTimeoutMs),
        LIMITS_FIELD(helloArrivalTimeoutMs),
        LIMITS_FIELD(maxPendingHellosPerProcess),
        LIMITS_FIELD(maxPendingHellos),
        LIMITS_FIELD(connectTimeoutMs),
        LIMITS_FIELD(acceptBackoffMs),
        LIMITS_FIELD(maxCallConnectionsPerProcess),
        LIMITS_FIELD(maxCallConnections),
        LIMITS_FIELD(callConnectionDescriptorShare),
        LIMITS_FIELD(defaultMaxIdleThreads),
        LIMITS_FIELD(maxLifelinesPerProcess),
        LIMITS_FIELD(maxLifelines),
        LIMITS_FIELD(lifelineDescriptorShare),
        LIMITS_FIELD(maxQueuedReleases),
        LIMITS_FIELD(maxQueuedReleasesPerProcess),
        LIMITS_FIELD(maxGrantsPerProcess),
        LIMITS_FIELD(maxGrants),
        LIMITS_FIELD(defaultSpinCeilingUs),
        LIMITS_FIELD(maxSpinCeilingUs),
        LIMITS_FIELD(spinGrowStartNs),
        LIMITS_FIELD(spinProbeEvery),
        LIMITS_FIELD(spinPreemptedNs),
        LIMITS_FIELD(maxInstanceNameLength),
        LIMITS_FIELD(maxTraceMonitors),
        LIMITS_FIELD(maxTraceMonitorBytes),
        LIMITS_FIELD(waitForServiceTimeoutMs),
        LIMITS_FIELD(getServiceTimeoutMs),
};
#undef LIMITS_FIELD

// Shows that each listed field really reaches a row. It tells something only while
// StateEveryDefault passes, because a mismatch already present with the defaults would make the
// list non-empty for any change.
TEST(LimitsTables, FailWhenAnyValueChangesInTheStructAlone) {
    for (const auto& [name, change] : kChanges) {
        // A fresh copy each time keeps the changes from adding up, so a failure points to the one
        // field named.
        Limits changed = kDefaultLimits;
        change(changed);
        EXPECT_FALSE(mismatches(changed).empty()) << name << " changed, and no table noticed";
    }
}

// C++ offers no way to list a struct's members here, so the header is read as text and its field
// names are compared with those in kChanges.
TEST(LimitsTables, CoverEveryFieldOfTheStruct) {
    const std::string header = readFile("platform/src/socket/include/socket/limits.h");
    // Stops at once when the header could not be read, instead of comparing against an empty set
    // of names.
    ASSERT_FALSE(header.empty());
    // A field is recognised only on a line with exactly four spaces of indentation, one of these
    // integer types and an initializer after " = ". A field declared in another style goes unseen
    // until the pattern is extended. The match ends before the line's own newline, which leaves it
    // for the field on the next line.
    const std::regex field(R"(\n    (?:std::size_t|size_t|u?int(?:32|64)_t|int) (\w+) = )");
    std::set<std::string> declared;
    for (std::sregex_iterator it(header.begin(), header.end(), field), end; it != end; ++it) {
        // Group 1 is the bare field name, without type or value.
        declared.insert((*it)[1]);
    }
    std::set<std::string> checked;
    for (const auto& change : kChanges) checked.insert(change.first);
    // Sets make the order of declaration irrelevant. The comparison works both ways: it fails for
    // a declared field without a change and for a change whose field the pattern did not find.
    EXPECT_EQ(declared, checked) << "each field of Limits needs its change here and its row";
}

}  // namespace
}  // namespace binder_host::ipc
