// The calls of a decoded trace laid out in time: a track per process and per thread, a
// slice for each side of each call on its own thread, nested by time, and a flow from each
// caller's slice to its callee's. Both drawings (ChromeTrace.h, SvgTimeline.h) are made from
// this one layout, so that they always show the same thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::timeline {

// Command names by pid, where the trace knows them; a process without one is named by its pid.
using ProcessNames = std::map<int64_t, std::string>;

// An immutable value: made once by build() and then only read, so any number of threads may
// read one at once. Indices (Slice::call, Flow::from/to, Thread::slices) stay valid for the
// object's life.
class Timeline {
public:
    enum class Side { kCaller, kCallee };
    enum class Outcome { kOk, kException, kTransportError, kOneWay, kUnknown };

    struct Slice {
        std::size_t call = 0;  // index into calls()
        Side side = Side::kCaller;
        int64_t pid = 0;
        int64_t tid = 0;
        // Unix microseconds, as measured on that side, except that a thread's slices always
        // nest: a nested call's slice is moved inside its parent's on the same thread, and
        // any slice reaching past the one it starts in is cut at that one's end (each side
        // reads its clock at its own moment, so they can disagree by microseconds).
        int64_t startUs = 0;
        int64_t durationUs = 0;
        int depth = 0;  // how many of the thread's slices enclose it
        // Unix microseconds: a moment inside this slice and inside none of the slices nested
        // in it, where a flow meets it (a viewer binds a flow to the innermost slice there).
        double bindingUs = 0;
    };
    // The caller's slice of a call and the callee's.
    struct Flow {
        std::size_t from = 0;
        std::size_t to = 0;
    };
    struct Thread {
        int64_t tid = 0;
        std::string name;                 // "thread 459", "main thread 123"
        int depth = 0;                    // the deepest nesting of its slices, 0 for none
        std::vector<std::size_t> slices;  // by start time, parents before their children
    };
    struct Process {
        int64_t pid = 0;
        std::string name;  // the command name, else "pid 123"
        // The interfaces it was seen serving ("IOvNfc"), by first appearance: at most
        // kMaxServes, then "..." (a peer names the descriptors its calls reach).
        std::vector<std::string> serves;
        std::vector<Thread> threads;  // its main thread first, then by first slice
    };

    // Lays out `calls`, objects in the shape `nfcctl trace --json` prints. A member missing
    // or of another type counts as absent; a call with neither a client nor a server, or
    // without a start, has no slice and is counted in skipped(). Never throws.
    static Timeline build(std::vector<nlohmann::json> calls, const ProcessNames& names = {});

    const std::vector<nlohmann::json>& calls() const { return calls_; }
    // In order of their first slice.
    const std::vector<Process>& processes() const { return processes_; }
    const std::vector<Slice>& slices() const { return slices_; }
    const std::vector<Flow>& flows() const { return flows_; }
    std::size_t skipped() const { return skipped_; }
    // The first slice's start and the last one's end; both 0 when there is none.
    int64_t startUs() const { return startUs_; }
    int64_t endUs() const { return endUs_; }

    // What a slice shows of its call: "IOvNfc.getVendorProp", or the code for a call the
    // description did not name ("IOvNfc code 0x2a", "code 0x5f4e5446").
    std::string label(std::size_t call) const;
    Outcome outcome(std::size_t call) const;
    static const char* outcomeName(Outcome outcome);
    // The call in one line for people: `getVendorProp(key="persist.x") -> "high"`, or the
    // exception in place of the result; at most kMaxSummary bytes (then cut, ending "...").
    std::string summary(std::size_t call) const;

    static constexpr std::size_t kMaxSummary = 512;
    static constexpr std::size_t kMaxServes = 8;

private:
    std::vector<nlohmann::json> calls_;
    std::vector<Process> processes_;
    std::vector<Slice> slices_;
    std::vector<Flow> flows_;
    std::size_t skipped_ = 0;
    int64_t startUs_ = 0;
    int64_t endUs_ = 0;
};

}  // namespace orvek::timeline
