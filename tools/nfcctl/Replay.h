// Replaying a recording: one client's recorded requests sent to a service again, in their
// order, each reply compared with the recorded one.
//
// What is sent: the calls the client made to the interface the service answers, the
// platform's own transactions to it included (an interface query, a ping), except
//   - calls made while the client served a call to it (a callback calling back): nfcctl's
//     own callback answers those calls now, and makes no calls of its own;
//   - calls carrying file descriptors (the platform's dump and shell command), which do not
//     come back from bytes;
//   - calls carrying a binder of an interface nfcctl has no object of its own for;
//   - calls to a binder the trace names no interface of.
// The calls the client received are not sent either: they were the service's. A recorded
// binder argument is replaced by nfcctl's own object of its interface (its callback). Each
// reply is decoded by the description and compared with the recorded one decoded alike
// (see answersDiffer), so binder handles in a parcel never differ falsely; one-way calls
// are sent and not compared. The calls go one after the other on one thread: calls that
// the client made at once from several threads are sent in their recorded order.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <nlohmann/json.hpp>

#include "Description.h"
#include "ParcelCodec.h"
#include "Recording.h"

namespace orvek::nfcctl {

struct ReplayStep {
    const RecordedCall* call = nullptr;  // in the recording, which outlives the plan
    // The arguments to send: a recorded binder is the name of the interface whose object
    // stands in for it (the key of the stand-ins' binder table).
    nlohmann::json arguments;
    bool compare = true;  // false for a one-way call
};

struct ReplayPlan {
    int client = 0;
    std::vector<ReplayStep> steps;
    // The client's calls that are not sent, counted by why.
    std::map<std::string, size_t> skipped;
};

// The plan for replaying the calls of `client` (or of the only client of `service` in the
// recording) to a service of the interface `service`; `standIns` names the interfaces nfcctl
// has an object of its own for. Fails, saying which clients there are, when the recording
// holds none of `service`, several and no `client`, or not that one.
std::optional<ReplayPlan> planReplay(const Recording& recording,
                                     const describe::Description::Group& service,
                                     std::optional<int> client,
                                     const std::set<std::string>& standIns, std::string* error);

// A reply that differs from the recorded one.
struct ReplayDifference {
    size_t index = 0;  // of the step, from 1
    const RecordedCall* call = nullptr;
    nlohmann::json got;
};

// The call's arguments by name, as recorded.
nlohmann::json namedArguments(const RecordedCall& call);
// "IOvNfc.halNfcCtl(command=3, request=\"02\")".
std::string callText(const RecordedCall& call);
// A difference as one JSON object: the step, the call's id and line, the interface, the
// method, the arguments by name, what was expected and what came.
nlohmann::json differenceJson(const ReplayDifference& difference);

struct ReplaySummary {
    size_t sent = 0;
    size_t compared = 0;
    size_t differences = 0;
    size_t notSent = 0;  // after the service died
    bool serviceDied = false;
};

// A difference for people: the call, then what was expected and what came, each on a
// line of its own.
std::string differenceText(const ReplayDifference& difference);
// The replay's outcome as the result of nfcctl's document, and as one line for people.
nlohmann::json summaryJson(const ReplayPlan& plan, const ReplaySummary& summary);
std::string summaryText(const ReplayPlan& plan, const ReplaySummary& summary);

// Runs each call through `bounded` (which ends the process when a call does not answer in
// time), on the caller's thread otherwise.
using BoundedRun = std::function<void(const std::string& what, const std::function<void()>&)>;

// Sends the plan's steps to `service` in order and hands every differing reply to `report`
// as it is found. `standIns` are nfcctl's own binders by interface name (borrowed). Once
// the service is dead the rest is not sent. Blocks for as long as the calls take.
ReplaySummary runReplay(AIBinder* service, const ReplayPlan& plan,
                        const describe::ParcelCodec& codec,
                        const describe::ParcelCodec::BinderTable& standIns,
                        const BoundedRun& bounded,
                        const std::function<void(const ReplayDifference&)>& report);

}  // namespace orvek::nfcctl
