// The timeline of a trace's calls and its two drawings, from hand-written calls in the shape
// `nfcctl trace --json` prints: a client and a service, a call with a callback nested in it
// (served by the waiting thread), a refused call whose message is hostile, a one-way call, a
// call seen only by its callee, and one seen by neither side.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChromeTrace.h"
#include "JsonText.h"
#include "SvgTimeline.h"
#include "Timeline.h"

namespace orvek::timeline {
namespace {

using nlohmann::json;

// A list of JSON calls is built into a Timeline, which is then checked directly through its
// slices, flows and processes, and through what chromeTrace and svgTimeline make of it. Most
// expectations come from one shared set of calls, built anew for each use, so a test can alter a
// call before it builds its timeline. Times in that set are offsets from this constant, and the
// earliest call starts at kT0 + 1000, which the drawings take as their zero. Some tests address
// calls by their index in the set, so its order matters.
constexpr int64_t kT0 = INT64_C(1798890000000000);  // a unix time in µs, 2027
constexpr const char kNfc[] = "vendor.orvek.hardware.nfc.IOvNfc";
constexpr const char kCallback[] = "vendor.orvek.hardware.nfc.IOvNfcClientCallback";
// Markup, quotes, a control byte, a byte that is not UTF-8 and a non-character.
const std::string kHostile = "<script>alert(\"x\")</script> & 'q' \x01\x1b[2J \xff \xef\xbf\xbf";

// One side of a call. Where a side is unknown, null is passed to call() in place of this object.
json place(int64_t pid, int64_t tid) { return {{"pid", pid}, {"tid", tid}}; }

json call(const std::string& id, const json& parent, int depth, const json& client,
          const json& server, const char* interface, const char* method, int64_t start,
          int64_t duration, const json& serverStart, const json& serverDuration,
          const char* outcome) {
    // A nullptr given for a json parameter becomes JSON null, which is how a root call has no
    // parent and an unseen side has no place or times. Members that are not parameters get fixed
    // defaults, which fixture() overwrites where a call needs others.
    return {{"call", id},
            {"parent", parent},
            {"depth", depth},
            {"client", client},
            {"server", server},
            {"interface", interface != nullptr ? json(interface) : json(nullptr)},
            {"method", method != nullptr ? json(method) : json(nullptr)},
            {"code", 3},
            {"oneway", std::string(outcome) == "one-way"},
            {"arguments", json::object()},
            {"result", nullptr},
            {"status", 0},
            {"exception", nullptr},
            {"outcome", outcome},
            {"start_us", start},
            {"duration_us", duration},
            {"server_start_us", serverStart},
            {"server_duration_us", serverDuration},
            {"request_bytes", 64},
            {"reply_bytes", 8},
            {"request_hex", nullptr},
            {"reply_hex", nullptr}};
}

// The client is pid 100 (main thread 100, binder thread 102), the service pid 200.
std::vector<json> fixture() {
    // Tests use the index in this list: 0 is the registration and 4 the refusal. New calls belong
    // at the end, and they change the counts of slices, flows and skipped calls that the tests
    // expect.
    std::vector<json> calls;
    // registerCallback; the service calls back while serving it (100-1 -> 200-1), and the
    // client's main thread, waiting for its answer, serves that callback.
    calls.push_back(call("100-1", nullptr, 0, place(100, 100), place(200, 201), kNfc,
                         "registerCallback", kT0 + 1000, 500, kT0 + 1050, 400, "ok"));
    // back() is the call just added, so changes like this one have to come before the next
    // push_back.
    calls.back()["arguments"] = {{"callback", "binder"}};
    calls.push_back(call("200-1", "100-1", 1, place(200, 201), place(100, 100), kCallback,
                         "sendEvent", kT0 + 1100, 100, kT0 + 1120, 60, "ok"));
    calls.back()["arguments"] = {{"event", "STATE_CHANGED"}, {"status", "OK"}};
    // A second callback whose caller side, by the clocks' rounding, ends 10 µs after the
    // call it is nested in.
    calls.push_back(call("200-2", "100-1", 1, place(200, 201), place(100, 100), kCallback,
                         "sendEvent", kT0 + 1440, 20, kT0 + 1445, 5, "ok"));
    // A third whose caller side seems to start 2 µs before the service began serving the
    // call it is nested in (the two sides read their clocks at different points).
    calls.push_back(call("200-4", "100-1", 1, place(200, 201), place(100, 100), kCallback,
                         "sendEvent", kT0 + 1048, 10, kT0 + 1052, 3, "ok"));
    // A refusal with a hostile message, on another service thread.
    calls.push_back(call("100-2", nullptr, 0, place(100, 100), place(200, 203), kNfc,
                         "getVendorProp", kT0 + 2000, 200, kT0 + 2050, 100, "exception"));
    calls.back()["arguments"] = {{"key", kHostile}};
    // The name and the service-specific number together give the "EX_SERVICE_SPECIFIC 1" that the
    // summary and the SVG are expected to show.
    calls.back()["exception"] = {{"code", -8},
                                 {"name", "EX_SERVICE_SPECIFIC"},
                                 {"service_specific", 1},
                                 {"message", kHostile}};
    // One-way, from the service's sending thread to the client's binder thread.
    calls.push_back(call("200-3", nullptr, 0, place(200, 205), place(100, 102), kCallback,
                         "sendData", kT0 + 3000, 20, kT0 + 3010, 30, "one-way"));
    // Only the callee's trace was read; a transport error.
    calls.push_back(call("300-1", nullptr, 0, nullptr, place(200, 201), kNfc, nullptr, kT0 + 4000,
                         50, nullptr, nullptr, "transport error"));
    calls.back()["status"] = -32;
    // Neither side known: nothing to draw.
    calls.push_back(call("300-2", nullptr, 0, nullptr, nullptr, kNfc, "getVendorProp", kT0 + 4100,
                         10, nullptr, nullptr, "ok"));
    return calls;
}

// Just pid 100 is given a name, so the tests also cover the fallback for a process without one,
// "pid 200".
Timeline fixtureTimeline() { return Timeline::build(fixture(), {{100, "nfc_client"}}); }

// Picks events by their phase in the trace event format: "M" for metadata, "X" for a complete
// slice, "s" and "f" for the start and end of a flow. A document that is not JSON, or an event
// without "ph", throws and so fails the test.
std::vector<json> events(const std::string& document, const char* phase) {
    const json parsed = json::parse(document);
    std::vector<json> out;
    for (const json& event : parsed.at("traceEvents")) {
        if (event.at("ph") == phase) out.push_back(event);
    }
    return out;
}

// The innermost complete slice of a thread that encloses time `ts`: the slice a flow point
// binds to.
std::optional<json> enclosing(const std::vector<json>& slices, int64_t pid, int64_t tid,
                              double ts) {
    std::optional<json> best;
    for (const json& s : slices) {
        if (s["pid"] != pid || s["tid"] != tid) continue;
        const double start = s["ts"].get<double>();
        const double end = start + s["dur"].get<double>();
        // Both ends count as inside, so a flow point exactly on a slice's edge still finds that
        // slice.
        if (ts < start || ts > end) continue;
        // Among enclosing slices the one that starts last is the innermost. On equal starts `>=`
        // takes the one listed later, so a parent has to be listed before its child: 200-4's
        // caller side, moved to 50, starts together with 100-1's callee side.
        if (!best || start >= (*best)["ts"].get<double>()) best = s;
    }
    return best;
}

TEST(TimelineTest, EachProcessAndThreadIsANamedTrackInOrderOfFirstAppearance) {
    const std::string document = chromeTrace(fixtureTimeline());
    std::map<std::pair<int64_t, int64_t>, std::string> threads;
    std::map<int64_t, std::string> processes;
    std::map<int64_t, std::string> labels;
    std::map<int64_t, int> processOrder;
    for (const json& m : events(document, "M")) {
        const std::string name = m.at("name");
        const int64_t pid = m.at("pid");
        if (name == "process_name") processes[pid] = m["args"]["name"];
        if (name == "process_labels") labels[pid] = m["args"]["labels"];
        if (name == "process_sort_index") processOrder[pid] = m["args"]["sort_index"];
        // The thread id is read just for thread_name, since at() would throw on a metadata event
        // without one.
        if (name == "thread_name") threads[{pid, m.at("tid").get<int64_t>()}] = m["args"]["name"];
    }
    // Processes come from the client and server members, not from the call's id: 300-1 adds no pid
    // 300.
    EXPECT_EQ(processes, (std::map<int64_t, std::string>{{100, "nfc_client"}, {200, "pid 200"}}));
    EXPECT_EQ(labels, (std::map<int64_t, std::string>{{100, "serves IOvNfcClientCallback"},
                                                      {200, "serves IOvNfc"}}));
    EXPECT_EQ(processOrder, (std::map<int64_t, int>{{100, 0}, {200, 1}}));
    // The thread whose tid equals its pid is the main thread, here 100 in process 100. No thread
    // of process 200 has that tid, so none there is called main.
    EXPECT_EQ(threads,
              (std::map<std::pair<int64_t, int64_t>, std::string>{{{100, 100}, "main thread 100"},
                                                                  {{100, 102}, "thread 102"},
                                                                  {{200, 201}, "thread 201"},
                                                                  {{200, 203}, "thread 203"},
                                                                  {{200, 205}, "thread 205"}}));

    const Timeline timeline = fixtureTimeline();
    ASSERT_EQ(timeline.processes().size(), 2u);
    std::vector<int64_t> serviceThreads;
    for (const auto& thread : timeline.processes()[1].threads) serviceThreads.push_back(thread.tid);
    EXPECT_EQ(serviceThreads, (std::vector<int64_t>{201, 203, 205}));
    // The skipped call is 300-2, which has neither a client nor a server; 300-1 has one side and
    // is drawn.
    EXPECT_EQ(timeline.skipped(), 1u);

    // A peer names the descriptors it calls: a process is labelled with a few of them only.
    std::vector<json> many;
    // Filled with the short names, the part after the last dot: "vendor.x.I0" is served as "I0".
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        const std::string descriptor = "vendor.x.I" + std::to_string(i);
        many.push_back(call("1-" + std::to_string(i), nullptr, 0, place(1, 1), place(2, 2),
                            descriptor.c_str(), "m", kT0 + i, 1, nullptr, nullptr, "ok"));
        if (i < static_cast<int>(Timeline::kMaxServes)) expected.push_back("I" + std::to_string(i));
    }
    // Twelve descriptors are served, so the list closes with "..." as long as kMaxServes is below
    // 12. If that constant grows to 12 or more, this loop needs more descriptors.
    expected.push_back("...");
    // Index 1 is pid 2, the server, because the caller's pid 1 appears first.
    EXPECT_EQ(Timeline::build(many).processes()[1].serves, expected);
}

TEST(TimelineTest, EverySideOfACallIsASliceOnItsOwnThreadWithTheCallInArgs) {
    // ts and dur are the values as drawn, after a nested slice has been fitted into its parent:
    // 200-2's caller side lasts 10 µs and not the measured 20, and 200-4's starts at 50 and not
    // 48. Six calls with two sides and 300-1 with one make 13 rows.
    struct Expected {
        const char* call;
        const char* side;
        int64_t pid, tid, ts, dur;
        const char* name;
        const char* outcome;
    };
    // Times from the first start, kT0 + 1000.
    const Expected expected[] = {
            {"100-1", "caller", 100, 100, 0, 500, "IOvNfc.registerCallback", "ok"},
            {"100-1", "callee", 200, 201, 50, 400, "IOvNfc.registerCallback", "ok"},
            {"200-1", "caller", 200, 201, 100, 100, "IOvNfcClientCallback.sendEvent", "ok"},
            {"200-1", "callee", 100, 100, 120, 60, "IOvNfcClientCallback.sendEvent", "ok"},
            {"200-2", "caller", 200, 201, 440, 10, "IOvNfcClientCallback.sendEvent", "ok"},
            {"200-2", "callee", 100, 100, 445, 5, "IOvNfcClientCallback.sendEvent", "ok"},
            {"200-4", "caller", 200, 201, 50, 8, "IOvNfcClientCallback.sendEvent", "ok"},
            {"200-4", "callee", 100, 100, 52, 3, "IOvNfcClientCallback.sendEvent", "ok"},
            {"100-2", "caller", 100, 100, 1000, 200, "IOvNfc.getVendorProp", "exception"},
            {"100-2", "callee", 200, 203, 1050, 100, "IOvNfc.getVendorProp", "exception"},
            {"200-3", "caller", 200, 205, 2000, 20, "IOvNfcClientCallback.sendData", "one-way"},
            {"200-3", "callee", 100, 102, 2010, 30, "IOvNfcClientCallback.sendData", "one-way"},
            {"300-1", "callee", 200, 201, 3000, 50, "IOvNfc code 0x3", "transport error"},
    };
    const std::string document = chromeTrace(fixtureTimeline());
    const std::vector<json> slices = events(document, "X");
    // The loop below looks up expected slices and would not notice an extra one; the count does.
    ASSERT_EQ(slices.size(), std::size(expected));
    // A slice's ts added to this origin gives back the unix time: 100-2's caller at 1000 is kT0 +
    // 2000.
    EXPECT_EQ(json::parse(document)["otherData"]["origin_unix_us"], kT0 + 1000);
    EXPECT_EQ(json::parse(document)["displayTimeUnit"], "ms");
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.call) + " " + e.side);
        // Slices are found by call and side, so this table does not fix their order in the
        // document.
        auto found = std::find_if(slices.begin(), slices.end(), [&](const json& s) {
            return s["args"]["call"] == e.call && s["args"]["side"] == e.side;
        });
        ASSERT_NE(found, slices.end());
        EXPECT_EQ((*found)["pid"], e.pid);
        EXPECT_EQ((*found)["tid"], e.tid);
        EXPECT_EQ((*found)["ts"], e.ts);
        EXPECT_EQ((*found)["dur"], e.dur);
        EXPECT_EQ((*found)["name"], e.name);
        EXPECT_EQ((*found)["args"]["outcome"], e.outcome);
    }
    // This takes the first slice of 100-2, whichever side it is. The peer_pid of 200 checked below
    // fits the caller side, so the caller's slice has to be written before the callee's.
    auto refused = std::find_if(slices.begin(), slices.end(),
                                [](const json& s) { return s["args"]["call"] == "100-2"; });
    EXPECT_EQ((*refused)["args"]["exception"]["name"], "EX_SERVICE_SPECIFIC");
    EXPECT_EQ((*refused)["args"]["exception"]["service_specific"], 1);
    EXPECT_EQ((*refused)["args"]["peer_pid"], 200);
    // cname picks one of the trace viewer's own colour names, which sets a refused call apart at a
    // glance.
    EXPECT_EQ((*refused)["cname"], "bad");
    auto registration = std::find_if(slices.begin(), slices.end(),
                                     [](const json& s) { return s["args"]["call"] == "100-1"; });
    EXPECT_EQ((*registration)["args"]["arguments"], (json{{"callback", "binder"}}));
    // Argument values appear as JSON, so the string keeps its quotes.
    EXPECT_EQ((*registration)["args"]["summary"],
              "IOvNfc.registerCallback(callback=\"binder\") -> ok");
}

TEST(TimelineTest, AFlowRunsFromEachCallersSliceToItsCalleesAndBindsToThem) {
    const std::string document = chromeTrace(fixtureTimeline());
    const std::vector<json> slices = events(document, "X");
    const std::vector<json> starts = events(document, "s");
    const std::vector<json> ends = events(document, "f");
    // Every call whose two sides are known, and no other.
    ASSERT_EQ(starts.size(), 6u);
    // The six are 100-1, 200-1, 200-2, 200-4, 100-2 and 200-3. 300-1 has just a callee and 300-2
    // has no side, so no arrow can be drawn for them.
    ASSERT_EQ(ends.size(), 6u);
    std::vector<std::string> flowed;
    for (const json& s : starts) {
        // The id is what joins the start of a flow to its end.
        auto f = std::find_if(ends.begin(), ends.end(),
                              [&](const json& e) { return e["id"] == s["id"]; });
        ASSERT_NE(f, ends.end());
        // "bp": "e" binds the end of the flow to the slice that encloses it. Without it a viewer
        // binds the end to the next slice that starts on the thread, which would be another call.
        EXPECT_EQ((*f)["bp"], "e");
        // A viewer joins flow events by category and name as well as by id, so the two must agree
        // in all three.
        EXPECT_EQ((*f)["cat"], s["cat"]);
        EXPECT_EQ((*f)["name"], s["name"]);
        // A flow event names no slice, just a pid, a tid and a time. The lookup repeats what the
        // viewer does with them, and the checks below show that the arrow lands on the two sides
        // of one and the same call.
        const auto from = enclosing(slices, s["pid"], s["tid"], s["ts"].get<double>());
        const auto to = enclosing(slices, (*f)["pid"], (*f)["tid"], (*f)["ts"].get<double>());
        ASSERT_TRUE(from && to);
        SCOPED_TRACE((*from)["args"]["call"].get<std::string>());
        EXPECT_EQ((*from)["args"]["side"], "caller");
        EXPECT_EQ((*to)["args"]["side"], "callee");
        EXPECT_EQ((*from)["args"]["call"], (*to)["args"]["call"]);
        flowed.push_back((*from)["args"]["call"]);
    }
    // Sorted because the order in which flows are written is not part of what is tested.
    std::sort(flowed.begin(), flowed.end());
    EXPECT_EQ(flowed,
              (std::vector<std::string>{"100-1", "100-2", "200-1", "200-2", "200-3", "200-4"}));
}

TEST(TimelineTest, NestedCallsLieInsideTheirParentsOnTheSameThread) {
    const Timeline timeline = fixtureTimeline();
    const auto& slices = timeline.slices();
    // A slice refers to its call by index into calls(), so the id is looked up there. When nothing
    // matches, the failure is recorded and an empty slice is returned, since the lambda must
    // return a value.
    auto sliceOf = [&](const char* id, Timeline::Side side) {
        for (const auto& s : slices) {
            if (timeline.calls()[s.call]["call"] == id && s.side == side) return s;
        }
        ADD_FAILURE() << "no slice of " << id;
        return Timeline::Slice{};
    };
    using Side = Timeline::Side;
    // Names a child slice and the slice it must lie in. The sides are opposite: a callback is made
    // from the thread that serves the outer call and is served on the thread that waits for it.
    struct Case {
        const char* child;
        Side childSide;
        const char* parent;
        Side parentSide;
        int depth;
    };
    // The callback's caller side runs in the service's serving of the registration, its
    // callee side in the client's wait for it.
    const Case cases[] = {
            {"200-1", Side::kCaller, "100-1", Side::kCallee, 1},
            {"200-1", Side::kCallee, "100-1", Side::kCaller, 1},
            {"200-2", Side::kCaller, "100-1", Side::kCallee, 1},
            {"200-2", Side::kCallee, "100-1", Side::kCaller, 1},
            {"200-4", Side::kCaller, "100-1", Side::kCallee, 1},
            {"200-4", Side::kCallee, "100-1", Side::kCaller, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.child) + " in " + c.parent);
        const Timeline::Slice child = sliceOf(c.child, c.childSide);
        const Timeline::Slice parent = sliceOf(c.parent, c.parentSide);
        // Nesting is a matter of one thread's track, so pid and tid must agree before the times
        // are worth comparing.
        EXPECT_EQ(child.pid, parent.pid);
        EXPECT_EQ(child.tid, parent.tid);
        EXPECT_GE(child.startUs, parent.startUs);
        EXPECT_LE(child.startUs + child.durationUs, parent.startUs + parent.durationUs);
        EXPECT_EQ(child.depth, c.depth);
        EXPECT_EQ(parent.depth, 0);
    }
    // The one that reached 10 µs past its parent is cut there, the one that began 2 µs
    // before it starts with it; args keep what was measured.
    EXPECT_EQ(sliceOf("200-2", Side::kCaller).durationUs, 10);
    // The start moves from 1048 to 1050 and the end stays at 1058, so the duration below is 8 and
    // not 10.
    EXPECT_EQ(sliceOf("200-4", Side::kCaller).startUs, kT0 + 1050);
    EXPECT_EQ(sliceOf("200-4", Side::kCaller).durationUs, 8);
    for (const json& s : events(chromeTrace(timeline), "X")) {
        if (s["args"]["call"] == "200-2" && s["args"]["side"] == "caller") {
            // dur is cut to 10 so that the slices nest, but the args still report the 20 that was
            // measured.
            EXPECT_EQ(s["args"]["duration_us"], 20);
        }
    }
    for (const auto& process : timeline.processes()) {
        for (const auto& thread : process.threads) {
            SCOPED_TRACE(thread.name);
            // A thread's depth is that of its deepest slice, which sets how many rows its lane
            // needs. Threads 100 and 201 hold the callbacks nested in 100-1; the other threads
            // hold no nested slice.
            EXPECT_EQ(thread.depth, thread.tid == 100 || thread.tid == 201 ? 1 : 0);
        }
    }
}

TEST(TimelineTest, HostileTextStaysTextInBothDrawings) {
    std::vector<json> calls = fixture();
    // With this the hostile text arrives by four ways: a method name, a process name, an argument
    // and an exception's message. The last two are already in the fixture.
    calls[0]["method"] = kHostile;
    const Timeline timeline = Timeline::build(calls, {{100, kHostile}, {200, "nfc_service"}});

    const std::string document = chromeTrace(timeline);
    EXPECT_TRUE(nfcctl::isUtf8(document));
    const json parsed = json::parse(document);  // throws, failing the test, if not JSON
    // The cast matters where char is signed: a byte such as 0xc3 would be negative, and so below
    // 0x20. Newlines are let through because they may lay out the document.
    for (char c : document) EXPECT_FALSE(c != '\n' && static_cast<unsigned char>(c) < 0x20);
    bool named = false;
    for (const json& event : parsed["traceEvents"]) {
        ASSERT_TRUE(event["name"].is_string());
        if (event["ph"] == "M" && event["name"] == "process_name" && event["pid"] == 100) {
            // The name is expected in the form printableText gives it, not as the raw bytes.
            EXPECT_EQ(event["args"]["name"], nfcctl::printableText(kHostile));
            named = true;
        }
    }
    EXPECT_TRUE(named);

    const std::string svg = svgTimeline(timeline);
    EXPECT_TRUE(nfcctl::isUtf8(svg));
    // The word itself may appear as text; what must not appear is the raw `<` that would make it
    // an element.
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    // These three bytes are valid UTF-8 for U+FFFF, so isUtf8 does not catch them, yet XML 1.0
    // does not allow that character.
    EXPECT_EQ(svg.find("\xef\xbf\xbf"), std::string::npos);
    for (char c : svg) EXPECT_FALSE(c != '\n' && static_cast<unsigned char>(c) < 0x20);
    // Markup becomes entities, while the bytes that XML cannot hold become visible text such as
    // \x01, so a reader of the drawing can still see what was there.
    EXPECT_NE(svg.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &apos;q&apos; "
                       "\\x01\\x1b[2J \\xff \\xef\\xbf\\xbf"),
              std::string::npos);
    // Every tag is one the drawing writes.
    const std::regex tag("<([/?!]?[A-Za-z]+)");
    // Collects what follows a `<`, with a leading `/`, `?` or `!`, as far as the letters go. Text
    // that slipped through unescaped would turn up here as an unexpected name.
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag); it != std::sregex_iterator();
         ++it) {
        names.push_back((*it)[1]);
    }
    // This is a closed list: a new kind of element in the drawing has to be added here too.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(name == "?xml" || name == "svg" || name == "/svg" || name == "defs" ||
                    name == "/defs" || name == "marker" || name == "/marker" || name == "path" ||
                    name == "rect" || name == "line" || name == "text" || name == "/text" ||
                    name == "g" || name == "/g" || name == "title" || name == "/title");
    }
}

TEST(TimelineTest, XmlEscapingKeepsTextAndEscapesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    };
    // The control-byte row gives its length, 5, because a C string would end at the NUL. Of
    // "\xc3(" just the lone lead byte is escaped and the bracket stays. "&amp;" turns into
    // "&amp;amp;", so text has to be escaped exactly once. U+FFFD is kept although its neighbours
    // U+FFFE and U+FFFF are not.
    const Case cases[] = {
            {"plain", "IOvNfc.getVendorProp", "IOvNfc.getVendorProp"},
            {"markup", "<a href='x'>&amp;</a>", "&lt;a href=&apos;x&apos;&gt;&amp;amp;&lt;/a&gt;"},
            {"quotes", "\"", "&quot;"},
            {"control bytes", std::string("a\0b\n\x7f", 5), "a\\x00b\\x0a\\x7f"},
            {"not UTF-8", "\xc3(", "\\xc3("},
            {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
            {"non-characters", "\xef\xbf\xbe\xef\xbf\xbf", "\\xef\\xbf\\xbe\\xef\\xbf\\xbf"},
            {"U+FFFD kept", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlEscaped(c.text), c.escaped);
    }
}

// The <rect> of each call side's box: x, y, width, in the order the drawing writes them.
struct Box {
    double x, y, width;
};
std::vector<Box> boxes(const std::string& svg) {
    // The match depends on the exact markup: a group, its title and then the rect, with x, y and
    // width in this order. The title may not contain a raw `<`, which holds because its text is
    // escaped. The raw string needs its `re` delimiter since the pattern itself contains a bracket
    // followed by a quote.
    const std::regex box(
            R"re(<g><title>[^<]*</title><rect x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)")re");
    std::vector<Box> out;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), box); it != std::sregex_iterator();
         ++it) {
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
    }
    return out;
}

TEST(TimelineTest, TheSvgDrawsABoxPerSliceSizedByTimeAndAnArrowPerFlow) {
    const Timeline timeline = fixtureTimeline();
    const std::string svg = svgTimeline(timeline);
    const std::vector<Box> drawn = boxes(svg);
    // Box i is compared with slice i below, so the drawing must write its boxes in the order of
    // slices().
    ASSERT_EQ(drawn.size(), timeline.slices().size());
    // Place and width follow time at one scale: the first slice starts at the axis' origin.
    const double perUs = drawn[0].width / static_cast<double>(timeline.slices()[0].durationUs);
    // The scale comes from slice 0, which has to be 100-1's caller side, the one that starts at
    // kT0 + 1000. It must also be wider than the minimum of 1, or its width would say nothing
    // about the scale.
    EXPECT_GT(perUs, 0);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const Timeline::Slice& s = timeline.slices()[i];
        SCOPED_TRACE(timeline.calls()[s.call]["call"].get<std::string>());
        // A box is at least 1 wide, so that a very short call can still be seen: at 0.3 per µs a
        // slice of 3 µs would come to 0.9 and is drawn as 1. The tolerance allows for coordinates
        // that are rounded when printed.
        EXPECT_NEAR(drawn[i].width, std::max(1.0, static_cast<double>(s.durationUs) * perUs), 0.1);
        EXPECT_NEAR(drawn[i].x - drawn[0].x, static_cast<double>(s.startUs - kT0 - 1000) * perUs,
                    0.1);
    }
    // A nested slice sits a row below its parent in the same lane.
    EXPECT_NEAR(drawn[3].y - drawn[0].y, 20, 0.1);  // 200-1's callee in 100-1's caller
    // The arrow head marker tells the flow arrows from other lines in the drawing.
    const std::regex arrow("<line [^>]*marker-end=\"url\\(#arrow\\)\"");
    const auto arrows = std::distance(std::sregex_iterator(svg.begin(), svg.end(), arrow),
                                      std::sregex_iterator());
    EXPECT_EQ(arrows, static_cast<long>(timeline.flows().size()));
    // A process with a name shows its pid in brackets, while one without is simply "pid 200". The
    // `>` and `<` around the axis labels make sure that the label is the whole text of its
    // element.
    for (const char* lane :
         {"nfc_client (pid 100), serves IOvNfcClientCallback", "pid 200, serves IOvNfc",
          "main thread 100", "thread 205", ">0.0 ms<", ">0.2 ms<", "EX_SERVICE_SPECIFIC 1"}) {
        EXPECT_NE(svg.find(lane), std::string::npos) << lane;
    }
    // The namespace in xmlns is itself an http address. The search starts 40 characters after that
    // word, beyond the end of the address, so it finds just other ones.
    EXPECT_EQ(svg.find("http://", svg.find("xmlns") + 40), std::string::npos)
            << "an external reference";
}

TEST(TimelineTest, CallsOfAnyShapeAreSkippedOrDrawnWithoutThrowing) {
    // The first five cannot be placed on a track: two are not objects, one has no usable client or
    // server, one has its pid as text and one its start as text. The sixth has the least that a
    // drawing needs, a client and a start.
    std::vector<json> calls = {
            json::array({1, 2}),
            "not an object",
            {{"client", "x"}, {"server", nullptr}, {"start_us", 5}},
            {{"client", {{"pid", "100"}, {"tid", 1}}}, {"start_us", 5}},
            {{"client", {{"pid", 100}, {"tid", 101}}}, {"start_us", "5"}},
            // Drawn: the rest of the members absent, a negative duration, a huge code.
            {{"client", {{"pid", 100}, {"tid", 101}}},
             {"start_us", 7},
             {"duration_us", -3},
             {"code", UINT64_C(18446744073709551615)},
             {"exception", "odd"},
             {"outcome", "exception"}},
    };
    const Timeline timeline = Timeline::build(calls);
    // Skipped calls keep their index, so the call that is drawn is still number 5 in label() and
    // summary() below.
    EXPECT_EQ(timeline.skipped(), 5u);
    ASSERT_EQ(timeline.slices().size(), 1u);
    // The duration of -3 is raised to 0, so a slice never ends before it starts.
    EXPECT_EQ(timeline.slices()[0].durationUs, 0);
    // Without a method the label falls back to the code, but 18446744073709551615, the largest
    // unsigned 64-bit value, is not taken as a call code and shows as "?".
    EXPECT_EQ(timeline.label(5), "code ?");
    // The exception is a string and not an object, so there is no name or number to read, and the
    // summary falls back to "exception" and 0.
    EXPECT_EQ(timeline.summary(5), "code ?() -> exception 0");
    EXPECT_TRUE(json::parse(chromeTrace(timeline)).is_object());
    // A slice with no duration still gets a box, by the minimum width.
    EXPECT_EQ(boxes(svgTimeline(timeline)).size(), 1u);
    // With no calls there is no first start to count from; both drawings must still come out as
    // complete documents.
    const Timeline empty = Timeline::build({});
    EXPECT_EQ(events(chromeTrace(empty), "X").size(), 0u);
    EXPECT_NE(svgTimeline(empty).find("0 calls between 0 processes"), std::string::npos);
}

TEST(TimelineTest, ASummaryIsCutAtACharacterBoundary) {
    std::vector<json> calls = fixture();
    std::string value;
    while (value.size() < 2 * Timeline::kMaxSummary) value += "\xc3\xa9";
    // The value is made of a two-byte character and is at least twice the limit long, so a cut
    // that counted bytes alone could fall inside a character.
    calls[0]["arguments"] = {{"k", value}};
    const Timeline timeline = Timeline::build(calls);
    const std::string summary = timeline.summary(0);
    // At most and not exactly the limit: backing up to a character boundary can leave the summary
    // shorter. The closing "..." counts towards the length.
    EXPECT_LE(summary.size(), Timeline::kMaxSummary);
    EXPECT_TRUE(nfcctl::isUtf8(summary));
    EXPECT_EQ(summary.substr(summary.size() - 3), "...");
    // Call 4 is the refusal. Its key and its message are both made printable and then quoted as
    // JSON. This also needs the whole summary to stay within kMaxSummary, or it would end in "..."
    // here as well.
    EXPECT_EQ(timeline.summary(4),
              "IOvNfc.getVendorProp(key=" + nfcctl::printable(kHostile).dump() +
                      ") -> EX_SERVICE_SPECIFIC 1 " + nfcctl::printable(kHostile).dump());
}

}  // namespace
}  // namespace orvek::timeline
