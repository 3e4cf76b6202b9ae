/*
 * Lays out recorded calls, given as loosely structured JSON, as nested slices on threads.
 * Timeline::build() makes a slice per known side of a call, moves nested calls inside their
 * parents, cuts what still overlaps so that each thread's slices nest, and then derives binding
 * points, the overall span and the order of processes and threads. These phases depend on one
 * another's results, so their order matters. Slices, calls and flows refer to each other by index
 * into the timeline's vectors. The label, outcome and summary methods read the stored JSON again
 * on demand and tolerate missing or mistyped fields.
 */
#include "Timeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "JsonText.h"

namespace orvek::timeline {
namespace {

using nlohmann::json;

// Every accessor checks the type first, so nothing a call holds can make the layout throw.
const json* member(const json& object, const char* key) {
    // The pointer leads into `object`, so it is valid only while that object lives unchanged; null
    // stands for both a missing member and a value that is no object.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<int64_t> integer(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    // Tested before is_number_integer(), which is true for unsigned values too: a number above the
    // int64_t maximum would then turn negative instead of being refused.
    if (value->is_number_unsigned()) {
        const uint64_t u = value->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<int64_t>();
    return std::nullopt;
}

std::string text(const json& object, const char* key) {
    // A missing, mistyped or empty string all come back empty, so callers treat the three alike.
    const json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The pid and tid of a call's "client" or "server".
std::optional<std::pair<int64_t, int64_t>> side(const json& call, const char* key) {
    const json* place = member(call, key);
    if (place == nullptr || !place->is_object()) return std::nullopt;
    const std::optional<int64_t> pid = integer(*place, "pid");
    const std::optional<int64_t> tid = integer(*place, "tid");
    // A slice needs both numbers to find its lane, so a side with one of them counts as unknown.
    if (!pid || !tid) return std::nullopt;
    return std::make_pair(*pid, *tid);
}

// A duration that is missing or negative (a clock stepped back) is drawn as an instant.
int64_t duration(const json& call, const char* key) {
    return std::max<int64_t>(0, integer(call, key).value_or(0));
}

// "vendor.orvek.hardware.nfc.IOvNfc" -> "IOvNfc".
std::string shortName(const std::string& descriptor) {
    const std::size_t dot = descriptor.rfind('.');
    return dot == std::string::npos ? descriptor : descriptor.substr(dot + 1);
}

// As the codec writes values: text that is not UTF-8 as {"hex": ...}.
std::string compact(const json& value) {
    // The indent of -1 gives a single line, which summary() relies on.
    return nfcctl::printable(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Takes the calls by value and keeps them, since the slices point into them by index. No input is
// rejected as a whole: a call that cannot be placed is counted in skipped_ and stays in calls_,
// which keeps the indices aligned.
Timeline Timeline::build(std::vector<json> calls, const ProcessNames& names) {
    Timeline t;
    t.calls_ = std::move(calls);

    // Where each process and thread first appears, for their order.
    struct Seen {
        int64_t firstUs;
        std::size_t order;
    };
    std::map<int64_t, Seen> processSeen;
    std::map<std::pair<int64_t, int64_t>, Seen> threadSeen;
    // emplace() leaves an existing entry alone, so `order` records the first sighting while
    // firstUs keeps falling to the earliest start. The order settles ties between equal start
    // times.
    auto see = [&](int64_t pid, int64_t tid, int64_t at) {
        const std::size_t order = processSeen.size();
        auto p = processSeen.emplace(pid, Seen{at, order}).first;
        p->second.firstUs = std::min(p->second.firstUs, at);
        const std::size_t threadOrder = threadSeen.size();
        auto th = threadSeen.emplace(std::make_pair(pid, tid), Seen{at, threadOrder}).first;
        th->second.firstUs = std::min(th->second.firstUs, at);
    };
    std::map<int64_t, std::vector<std::string>> serves;

    for (std::size_t i = 0; i < t.calls_.size(); ++i) {
        const json& call = t.calls_[i];
        const auto client = side(call, "client");
        const auto server = side(call, "server");
        const std::optional<int64_t> start = integer(call, "start_us");
        if ((!client && !server) || !start) {
            ++t.skipped_;
            continue;
        }
        // An index rather than a pointer, because the vector may move its elements when the
        // callee's slice is added.
        std::optional<std::size_t> callerSlice;
        if (client) {
            callerSlice = t.slices_.size();
            t.slices_.push_back(Slice{i, Side::kCaller, client->first, client->second, *start,
                                      duration(call, "duration_us"), 0});
            see(client->first, client->second, *start);
        }
        if (server) {
            // The callee's own times where its side was read; else the call's (the caller's,
            // or the callee's when only that side is known).
            int64_t serverStart = *start;
            int64_t serverDuration = duration(call, "duration_us");
            // The callee's duration is taken from its own clock only together with its own start;
            // without server_start_us both come from the call.
            if (const std::optional<int64_t> own = integer(call, "server_start_us")) {
                serverStart = *own;
                serverDuration = duration(call, "server_duration_us");
            }
            const std::size_t calleeSlice = t.slices_.size();
            t.slices_.push_back(Slice{i, Side::kCallee, server->first, server->second, serverStart,
                                      serverDuration, 0});
            see(server->first, server->second, serverStart);
            // An arrow needs two ends, so a call with one known side gets no flow.
            if (callerSlice) t.flows_.push_back(Flow{*callerSlice, calleeSlice});
            const std::string descriptor = text(call, "interface");
            if (!descriptor.empty()) {
                std::vector<std::string>& list = serves[server->first];
                const std::string name = shortName(descriptor);
                const bool known = std::find(list.begin(), list.end(), name) != list.end();
                // The entry after the last allowed name is "...", which makes the list one longer
                // than kMaxServes; from then on neither branch matches, so the dots appear once.
                if (!known && list.size() < kMaxServes) {
                    list.push_back(name);
                } else if (!known && list.size() == kMaxServes) {
                    list.push_back("...");
                }
            }
        }
    }

    // A call nested in another (its parent) runs inside the parent's slice on the same thread
    // (the caller's side inside the parent's callee, the callee's side inside the parent's
    // waiting caller), but each side reads its clock at its own moment, so a nested slice can
    // seem to start or end a few microseconds outside: it is moved inside, parents first.
    std::map<std::string, std::vector<std::size_t>> slicesOfCall;
    for (std::size_t s = 0; s < t.slices_.size(); ++s) {
        const std::string id = text(t.calls_[t.slices_[s].call], "call");
        // Calls without an id are left out. Otherwise a call without a parent, whose parent text
        // is also empty, would find them and be moved into an unrelated slice.
        if (!id.empty()) slicesOfCall[id].push_back(s);
    }
    // The nesting depth stated by the call itself, 0 when missing; Slice::depth is worked out
    // later from the times.
    auto callDepth = [&](std::size_t s) {
        return integer(t.calls_[t.slices_[s].call], "depth").value_or(0);
    };
    std::vector<std::size_t> byDepth(t.slices_.size());
    for (std::size_t s = 0; s < byDepth.size(); ++s) byDepth[s] = s;
    // Shallow calls first, so a parent has reached its final place before its children are fitted
    // into it.
    std::stable_sort(byDepth.begin(), byDepth.end(),
                     [&](std::size_t a, std::size_t b) { return callDepth(a) < callDepth(b); });
    for (std::size_t s : byDepth) {
        Slice& slice = t.slices_[s];
        auto parent = slicesOfCall.find(text(t.calls_[slice.call], "parent"));
        if (parent == slicesOfCall.end()) continue;
        for (std::size_t p : parent->second) {
            const Slice& around = t.slices_[p];
            // Skips the slice itself, should a call name itself as parent, and the parent's side
            // on another thread, which does not enclose this one.
            if (p == s || around.pid != slice.pid || around.tid != slice.tid) continue;
            // Taken before startUs changes, as it needs the original start. In a parent covering
            // 100 to 200, a child at 98 lasting 50 ends at 148, so it is moved to 100 and lasts
            // 48; a child at 205 becomes an instant at 200.
            const int64_t end =
                    std::min(slice.startUs + slice.durationUs, around.startUs + around.durationUs);
            slice.startUs =
                    std::clamp(slice.startUs, around.startUs, around.startUs + around.durationUs);
            slice.durationUs = std::max<int64_t>(0, end - slice.startUs);
            break;
        }
    }

    // Each thread's slices by start, the longer first when two start together (it encloses
    // the other), then the shallower call.
    std::map<std::pair<int64_t, int64_t>, std::vector<std::size_t>> byThread;
    for (std::size_t s = 0; s < t.slices_.size(); ++s) {
        byThread[{t.slices_[s].pid, t.slices_[s].tid}].push_back(s);
    }
    std::map<std::pair<int64_t, int64_t>, int> threadDepth;
    // Holds direct children only, by slice index. They are in start order because the lists are
    // sorted before they are walked.
    std::vector<std::vector<std::size_t>> children(t.slices_.size());  // by start
    for (auto& [key, list] : byThread) {
        std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
            const Slice& x = t.slices_[a];
            const Slice& y = t.slices_[b];
            // Negating the duration puts the longer first: of two slices starting at 100, the one
            // lasting 50 compares as -50 and precedes the one lasting 20.
            return std::make_tuple(x.startUs, -x.durationUs, callDepth(a)) <
                   std::make_tuple(y.startUs, -y.durationUs, callDepth(b));
        });
        // The slices still open at each start; one that would end after the slice it began
        // in is cut at that end, so the thread's slices nest.
        std::vector<std::size_t> open;
        int deepest = 0;
        for (std::size_t s : list) {
            Slice& slice = t.slices_[s];
            while (!open.empty()) {
                const Slice& top = t.slices_[open.back()];
                // A slice starting exactly where another ends is its sibling, not its child. An
                // instant is closed by the next slice for the same reason, so it never encloses
                // anything.
                if (slice.startUs < top.startUs + top.durationUs) break;
                open.pop_back();
            }
            if (!open.empty()) {
                const Slice& top = t.slices_[open.back()];
                // With an open slice from 100 to 150, one at 140 lasting 30 is cut to 10. The
                // innermost open slice was itself cut to fit its own parent, so this one check
                // holds for the outer ones too.
                slice.durationUs =
                        std::min(slice.durationUs, top.startUs + top.durationUs - slice.startUs);
                children[open.back()].push_back(s);
            }
            // Counted before the slice itself is pushed, so an outermost slice has depth 0.
            slice.depth = static_cast<int>(open.size());
            deepest = std::max(deepest, slice.depth);
            open.push_back(s);
        }
        threadDepth[key] = deepest;
    }

    // Where a flow meets each slice: half a microsecond into its first stretch that no
    // nested slice covers (a nested slice may start at the same microsecond as its parent),
    // never past the middle of that stretch.
    for (std::size_t s = 0; s < t.slices_.size(); ++s) {
        Slice& slice = t.slices_[s];
        const double end = static_cast<double>(slice.startUs + slice.durationUs);
        double from = static_cast<double>(slice.startUs);
        double to = end;
        for (std::size_t c : children[s]) {
            const Slice& child = t.slices_[c];
            const auto childStart = static_cast<double>(child.startUs);
            // A gap before this child ends the search. In a slice from 100 to 200 with children
            // from 100 to 140 and 160 to 180, the first moves `from` to 140, the second sets `to`
            // to 160, and the binding point is 140.5.
            if (childStart > from) {
                to = childStart;
                break;
            }
            from = std::max(from, static_cast<double>(child.startUs + child.durationUs));
            to = end;
        }
        // When children cover the slice to its end, the stretch is empty and the point falls on
        // that end; an instant binds at its own start.
        slice.bindingUs = from + std::min(0.5, std::max(0.0, to - from) / 2);
    }

    // The first slice sets both bounds, since comparing with an initial value could let that value
    // win. The loop runs after moving and cutting, so the span matches the final slices.
    bool any = false;
    for (const Slice& slice : t.slices_) {
        const int64_t end = slice.startUs + slice.durationUs;
        t.startUs_ = any ? std::min(t.startUs_, slice.startUs) : slice.startUs;
        t.endUs_ = any ? std::max(t.endUs_, end) : end;
        any = true;
    }

    std::vector<std::pair<Seen, int64_t>> processOrder;
    for (const auto& [pid, seen] : processSeen) processOrder.emplace_back(seen, pid);
    std::sort(processOrder.begin(), processOrder.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(a.first.firstUs, a.first.order, a.second) <
               std::make_tuple(b.first.firstUs, b.first.order, b.second);
    });
    for (const auto& entry : processOrder) {
        const int64_t pid = entry.second;
        Process process;
        process.pid = pid;
        auto named = names.find(pid);
        // An empty name counts as unknown, so the process still gets a visible title.
        process.name = named != names.end() && !named->second.empty()
                               ? named->second
                               : "pid " + std::to_string(pid);
        // operator[] creates an empty list for a process that serves nothing.
        process.serves = serves[pid];
        std::vector<std::pair<Seen, int64_t>> threadOrder;
        for (const auto& [key, seen] : threadSeen) {
            if (key.first == pid) threadOrder.emplace_back(seen, key.second);
        }
        std::sort(threadOrder.begin(), threadOrder.end(), [pid](const auto& a, const auto& b) {
            // false sorts before true, so the thread whose tid equals the pid comes first even if
            // it started later; the others follow by first start.
            return std::make_tuple(a.second != pid, a.first.firstUs, a.first.order, a.second) <
                   std::make_tuple(b.second != pid, b.first.firstUs, b.first.order, b.second);
        });
        for (const auto& [seen, tid] : threadOrder) {
            Thread thread;
            thread.tid = tid;
            thread.name = (tid == pid ? "main thread " : "thread ") + std::to_string(tid);
            // The entry exists for each thread listed here, because build() calls see() whenever
            // it adds a slice.
            thread.depth = threadDepth[{pid, tid}];
            thread.slices = byThread[{pid, tid}];
            process.threads.push_back(std::move(thread));
        }
        t.processes_.push_back(std::move(process));
    }
    return t;
}

// Gives "IOvNfc.open" with a method, "IOvNfc code 0x3" with a code alone and "code ?" with
// neither; the prefix is dropped when the interface is missing. An index outside calls_ throws.
std::string Timeline::label(std::size_t call) const {
    const json& c = calls_.at(call);
    const std::string descriptor = text(c, "interface");
    const std::string method = text(c, "method");
    const std::string prefix = descriptor.empty() ? "" : shortName(descriptor);
    if (!method.empty()) return prefix.empty() ? method : prefix + "." + method;
    char code[32] = "code ?";
    if (const std::optional<int64_t> number = integer(c, "code")) {
        // The cast shows a negative code as its 64-bit pattern, so -1 has sixteen f digits, which
        // still fit the buffer.
        std::snprintf(code, sizeof code, "code 0x%" PRIx64, static_cast<uint64_t>(*number));
    }
    return prefix.empty() ? code : prefix + " " + code;
}

// Matches the exact strings that outcomeName() returns, so both must change together; a missing or
// different text is kUnknown.
Timeline::Outcome Timeline::outcome(std::size_t call) const {
    const std::string name = text(calls_.at(call), "outcome");
    if (name == "ok") return Outcome::kOk;
    if (name == "exception") return Outcome::kException;
    if (name == "transport error") return Outcome::kTransportError;
    if (name == "one-way") return Outcome::kOneWay;
    return Outcome::kUnknown;
}

const char* Timeline::outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return "ok";
        case Outcome::kException:
            return "exception";
        case Outcome::kTransportError:
            return "transport error";
        case Outcome::kOneWay:
            return "one-way";
        case Outcome::kUnknown:
            break;
    }
    return "unknown";
}

// Builds one line such as "IOvNfc.open(mode=1) -> ok" from the label, the arguments and an ending
// that depends on the outcome. An unknown outcome adds no ending.
std::string Timeline::summary(std::size_t call) const {
    const json& c = calls_.at(call);
    std::string line = label(call) + "(";
    const json* arguments = member(c, "arguments");
    // Named arguments are joined as name=value; any other value that is not null is written whole,
    // and null or missing arguments leave the parentheses empty.
    if (arguments != nullptr && arguments->is_object()) {
        bool first = true;
        for (const auto& [name, value] : arguments->items()) {
            if (!first) line += ", ";
            first = false;
            line += name + "=" + compact(value);
        }
    } else if (arguments != nullptr && !arguments->is_null()) {
        line += compact(*arguments);
    }
    line += ")";
    switch (outcome(call)) {
        case Outcome::kOk: {
            const json* result = member(c, "result");
            line += " -> " + (result != nullptr && !result->is_null() ? compact(*result) : "ok");
            break;
        }
        case Outcome::kException: {
            const json* exception = member(c, "exception");
            const json none;
            // A null value stands in for a missing exception, so the lookups below find nothing
            // and the text becomes "exception 0".
            const json& e = exception != nullptr ? *exception : none;
            std::string name = text(e, "name");
            if (name.empty()) name = "exception " + std::to_string(integer(e, "code").value_or(0));
            line += " -> " + name;
            if (const auto specific = integer(e, "service_specific")) {
                line += " " + std::to_string(*specific);
            }
            const std::string message = text(e, "message");
            // Writing the message as a JSON string quotes it and escapes line breaks, so the
            // summary stays on one line.
            if (!message.empty()) line += " " + compact(json(message));
            break;
        }
        case Outcome::kTransportError:
            line += " -> transport error " + std::to_string(integer(c, "status").value_or(0));
            break;
        case Outcome::kOneWay:
            line += " (one-way)";
            break;
        case Outcome::kUnknown:
            break;
    }
    if (line.size() > kMaxSummary) {
        // Cut at the start of a character, never inside one.
        std::size_t cut = kMaxSummary - 3;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
        // line[cut] is the first byte dropped; stepping back while it is a continuation byte drops
        // a split character entirely. Starting at kMaxSummary - 3 leaves room for the dots within
        // the limit, which counts bytes.
        line.resize(cut);
        line += "...";
    }
    return line;
}

}  // namespace orvek::timeline
