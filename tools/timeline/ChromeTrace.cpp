/*
 * Turns a laid-out Timeline into one JSON document of trace events. chromeTrace() first collects
 * the events in a vector: metadata that names and orders processes and threads, then a slice per
 * call side, then a start and finish pair per flow. The vector is serialised at the end, when it
 * is known which event is the last and takes no comma. The helpers read call fields without
 * assuming that they exist and make names printable. The Timeline is only read, so it must be
 * fully built beforehand.
 */
#include "ChromeTrace.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "JsonText.h"

namespace orvek::timeline {
namespace {

using nlohmann::json;

// Every event shares one category, so that a viewer's filter keeps or hides them together.
constexpr const char kCategory[] = "binder";

// Returns a reference into `object` or to `absent`, not a copy, so both must outlive the result. A
// value that is not an object counts as having no members, which lets lookups be chained.
const json& memberOr(const json& object, const char* key, const json& absent) {
    if (!object.is_object()) return absent;
    auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

// Names are shown as text: bytes that are not UTF-8 as \xNN, never as a {"hex"} object.
std::string shown(const std::string& text) { return nfcctl::printableText(text); }

// Relative to the origin, which keeps the fraction exact.
double bindingTime(const Timeline::Slice& slice, int64_t origin) {
    // A Unix time near 1.8e15 us is held by a double in steps of 0.25, so the half microsecond of
    // a binding point survives the subtraction.
    return slice.bindingUs - static_cast<double>(origin);
}

json sliceArgs(const Timeline& timeline, const Timeline::Slice& slice) {
    // Static because memberOr() can hand back a reference to it, and `peer` below keeps such a
    // reference.
    static const json kNull;
    const json& call = timeline.calls()[slice.call];
    const bool caller = slice.side == Timeline::Side::kCaller;
    json args = {{"side", caller ? "caller" : "callee"},
                 {"call", memberOr(call, "call", kNull)},
                 {"parent", memberOr(call, "parent", kNull)},
                 {"summary", shown(timeline.summary(slice.call))},
                 {"interface", memberOr(call, "interface", kNull)},
                 {"method", memberOr(call, "method", kNull)},
                 {"code", memberOr(call, "code", kNull)},
                 {"oneway", memberOr(call, "oneway", kNull)},
                 {"arguments", memberOr(call, "arguments", kNull)},
                 {"result", memberOr(call, "result", kNull)},
                 {"outcome", Timeline::outcomeName(timeline.outcome(slice.call))},
                 {"status", memberOr(call, "status", kNull)},
                 {"exception", memberOr(call, "exception", kNull)},
                 {"request_bytes", memberOr(call, "request_bytes", kNull)},
                 {"reply_bytes", memberOr(call, "reply_bytes", kNull)}};
    // The other side's process, and this side's duration as measured (the slice may be cut
    // to nest in its thread's enclosing slice).
    const json& peer = memberOr(call, caller ? "server" : "client", kNull);
    // Without a peer object, `peer` is kNull itself, which has no members, so peer_pid becomes
    // null.
    args["peer_pid"] = memberOr(peer, "pid", kNull);
    // A callee without server_duration_us shows the call's duration_us, or null when that is
    // missing too.
    args["duration_us"] =
            caller ? memberOr(call, "duration_us", kNull)
                   : memberOr(call, "server_duration_us", memberOr(call, "duration_us", kNull));
    return args;
}

// Failures stand out in Chrome's viewer; the names are its reserved colours.
const char* colourOf(Timeline::Outcome outcome) {
    // A null result makes chromeTrace() leave cname out, so the viewer picks the colour.
    switch (outcome) {
        case Timeline::Outcome::kException:
            return "bad";
        case Timeline::Outcome::kTransportError:
            return "terrible";
        default:
            return nullptr;
    }
}

}  // namespace

std::string chromeTrace(const Timeline& timeline) {
    const int64_t origin = timeline.startUs();
    std::vector<json> events;
    // Numbers the processes in the timeline's order, so the viewer can sort by that instead of by
    // pid.
    std::size_t processIndex = 0;
    for (const Timeline::Process& process : timeline.processes()) {
        events.push_back({{"ph", "M"},
                          {"name", "process_name"},
                          {"pid", process.pid},
                          {"tid", process.pid},
                          {"args", {{"name", shown(process.name)}}}});
        events.push_back({{"ph", "M"},
                          {"name", "process_sort_index"},
                          {"pid", process.pid},
                          {"tid", process.pid},
                          {"args", {{"sort_index", processIndex++}}}});
        if (!process.serves.empty()) {
            std::string labels = "serves";
            for (std::size_t i = 0; i < process.serves.size(); ++i) {
                // Two names give "serves A, B": a space before the first, a comma before the
                // second.
                labels += (i == 0 ? " " : ", ") + process.serves[i];
            }
            events.push_back({{"ph", "M"},
                              {"name", "process_labels"},
                              {"pid", process.pid},
                              {"tid", process.pid},
                              {"args", {{"labels", shown(labels)}}}});
        }
        // Restarts at 0 in each process, since the index orders threads within their process.
        std::size_t threadIndex = 0;
        for (const Timeline::Thread& thread : process.threads) {
            events.push_back({{"ph", "M"},
                              {"name", "thread_name"},
                              {"pid", process.pid},
                              {"tid", thread.tid},
                              {"args", {{"name", shown(thread.name)}}}});
            events.push_back({{"ph", "M"},
                              {"name", "thread_sort_index"},
                              {"pid", process.pid},
                              {"tid", thread.tid},
                              {"args", {{"sort_index", threadIndex++}}}});
        }
    }
    for (const Timeline::Slice& slice : timeline.slices()) {
        // The args pass through printable() as a whole because arguments and results can hold
        // strings that are not UTF-8.
        json event = {{"ph", "X"},
                      {"cat", kCategory},
                      {"name", shown(timeline.label(slice.call))},
                      {"pid", slice.pid},
                      {"tid", slice.tid},
                      {"ts", slice.startUs - origin},
                      {"dur", slice.durationUs},
                      {"args", nfcctl::printable(sliceArgs(timeline, slice))}};
        if (const char* colour = colourOf(timeline.outcome(slice.call))) event["cname"] = colour;
        events.push_back(std::move(event));
    }
    // Incremented before use, so ids start at 1. A flow's start and finish events carry the same
    // id, which is how a viewer pairs them.
    std::size_t flowId = 0;
    for (const Timeline::Flow& flow : timeline.flows()) {
        const Timeline::Slice& from = timeline.slices()[flow.from];
        const Timeline::Slice& to = timeline.slices()[flow.to];
        ++flowId;
        const std::string name = shown(timeline.label(from.call));
        events.push_back({{"ph", "s"},
                          {"cat", kCategory},
                          {"name", name},
                          {"id", flowId},
                          {"pid", from.pid},
                          {"tid", from.tid},
                          {"ts", bindingTime(from, origin)}});
        // With bp "e" the arrow attaches to the slice enclosing this time, so the time has to lie
        // in the callee's slice and outside the slices nested in it.
        events.push_back({{"ph", "f"},
                          {"bp", "e"},
                          {"cat", kCategory},
                          {"name", name},
                          {"id", flowId},
                          {"pid", to.pid},
                          {"tid", to.tid},
                          {"ts", bindingTime(to, origin)}});
    }

    std::string out = "{\"traceEvents\":[\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The replace handler turns a stray byte that is not UTF-8 into U+FFFD, where the default
        // would throw; an indent of -1 keeps the event on one line.
        out += events[i].dump(-1, ' ', false, json::error_handler_t::replace);
        out += i + 1 < events.size() ? ",\n" : "\n";
    }
    // Holds numbers alone, so its dump() needs no handler for bad text.
    const json other = {{"origin_unix_us", origin},
                        {"calls", timeline.calls().size()},
                        {"calls_without_a_side", timeline.skipped()}};
    out += "],\n\"displayTimeUnit\":\"ms\",\n\"otherData\":" + other.dump() + "}\n";
    return out;
}

}  // namespace orvek::timeline
