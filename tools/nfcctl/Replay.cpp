#include "Replay.h"

#include <utility>

#include <android/binder_status.h>

#include "JsonText.h"
#include "MethodCall.h"

namespace orvek::nfcctl {
namespace {

using describe::Description;
using nlohmann::json;

bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

bool sentTo(const RecordedCall& call, const Description::Group& service) {
    return call.interface == service.descriptor || call.interface == service.name;
}

// "pid 123 (17 calls), pid 456 (3 calls)".
std::string clientList(const std::map<int, size_t>& clients) {
    std::string text;
    for (const auto& [pid, count] : clients) {
        if (!text.empty()) text += ", ";
        text += "pid " + std::to_string(pid) + " (" + std::to_string(count) +
                (count == 1 ? " call)" : " calls)");
    }
    return text;
}

}  // namespace

std::optional<ReplayPlan> planReplay(const Recording& recording, const Description::Group& service,
                                     std::optional<int> client,
                                     const std::set<std::string>& standIns, std::string* error) {
    // The clients of the service: who sent it calls of their own.
    std::map<int, size_t> clients;
    std::set<std::string> elsewhere;
    for (const RecordedCall& call : recording.calls()) {
        if (!call.client) continue;
        if (!sentTo(call, service)) {
            if (!call.interface.empty()) elsewhere.insert(call.interface);
            continue;
        }
        if (!call.nested) ++clients[*call.client];
    }
    if (clients.empty()) {
        std::string others;
        for (const std::string& d : elsewhere) others += (others.empty() ? "" : ", ") + d;
        fail(error, "the recording holds no call of a client to " + service.descriptor +
                            (others.empty() ? "" : " (its calls went to " + others + ")"));
        return std::nullopt;
    }
    if (!client) {
        if (clients.size() > 1) {
            fail(error, "the recording holds calls of " + std::to_string(clients.size()) +
                                " clients of " + service.descriptor + ": " + clientList(clients) +
                                "; choose one with --client PID");
            return std::nullopt;
        }
        client = clients.begin()->first;
    } else if (clients.count(*client) == 0) {
        fail(error, "pid " + std::to_string(*client) + " made no call to " + service.descriptor +
                            " in the recording; its clients: " + clientList(clients));
        return std::nullopt;
    }

    ReplayPlan plan;
    plan.client = *client;
    for (const RecordedCall& call : recording.calls()) {
        if (call.client != client) continue;
        if (!sentTo(call, service)) {
            // A call whose target the trace could not name (an interface query that no
            // reply named) may have gone to any binder.
            ++plan.skipped[call.interface.empty() ? "to a binder of no known interface"
                                                  : "to another interface"];
            continue;
        }
        if (call.nested) {
            ++plan.skipped["made while the client served a call"];
            continue;
        }
        if (call.transaction == nullptr || !call.decoded) {
            ++plan.skipped["carries file descriptors"];
            continue;
        }
        ReplayStep step;
        step.call = &call;
        step.compare = !call.oneway;
        step.arguments = call.arguments;
        bool replaceable = true;
        const std::vector<Description::Field>& fields = call.transaction->arguments;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].type.kind != Description::TypeKind::kBinder ||
                step.arguments[i].is_null()) {
                continue;
            }
            if (standIns.count(fields[i].type.name) == 0) {
                replaceable = false;
                break;
            }
            step.arguments[i] = fields[i].type.name;
        }
        if (!replaceable) {
            ++plan.skipped["carries a binder nfcctl has no object for"];
            continue;
        }
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

json namedArguments(const RecordedCall& call) {
    json named = json::object();
    if (call.transaction == nullptr || !call.arguments.is_array()) return named;
    const std::vector<Description::Field>& fields = call.transaction->arguments;
    for (size_t i = 0; i < fields.size() && i < call.arguments.size(); ++i) {
        named[fields[i].name] = call.arguments[i];
    }
    return named;
}

std::string callText(const RecordedCall& call) {
    if (call.transaction == nullptr) {
        return call.interface + " code " + std::to_string(call.code);
    }
    std::string text = call.group->name + "." + call.transaction->name + "(";
    const std::vector<Description::Field>& fields = call.transaction->arguments;
    for (size_t i = 0; i < fields.size() && i < call.arguments.size(); ++i) {
        if (i != 0) text += ", ";
        text += fields[i].name + "=" + printable(call.arguments[i]).dump();
    }
    return text + ")";
}

json differenceJson(const ReplayDifference& difference) {
    const RecordedCall& call = *difference.call;
    return {{"difference", difference.index},
            {"call", call.id},
            {"line", call.line},
            {"interface", call.group != nullptr ? json(call.group->name) : json(nullptr)},
            {"method", call.transaction != nullptr ? json(call.transaction->name) : json(nullptr)},
            {"arguments", namedArguments(call)},
            {"expected", call.answer},
            {"got", difference.got}};
}

std::string differenceText(const ReplayDifference& difference) {
    const RecordedCall& call = *difference.call;
    return "differs: #" + std::to_string(difference.index) + " " + callText(call) + " (call " +
           call.id + ", line " + std::to_string(call.line) +
           ")\n  expected: " + answerText(call.answer) +
           "\n  got:      " + answerText(difference.got);
}

json summaryJson(const ReplayPlan& plan, const ReplaySummary& summary) {
    size_t oneway = 0;
    for (const ReplayStep& step : plan.steps) oneway += step.compare ? 0 : 1;
    return {{"client", plan.client},       {"calls", plan.steps.size()},
            {"sent", summary.sent},        {"compared", summary.compared},
            {"one_way", oneway},           {"differences", summary.differences},
            {"not_sent", summary.notSent}, {"service_died", summary.serviceDied},
            {"skipped", plan.skipped}};
}

std::string summaryText(const ReplayPlan& plan, const ReplaySummary& summary) {
    std::string text = std::to_string(summary.sent) + " of " + std::to_string(plan.steps.size()) +
                       " calls of pid " + std::to_string(plan.client) + " replayed, " +
                       std::to_string(summary.compared) + " replies compared: " +
                       (summary.differences == 0
                                ? std::string("none differs")
                                : std::to_string(summary.differences) +
                                          (summary.differences == 1 ? " differs" : " differ"));
    std::string skipped;
    for (const auto& [why, count] : plan.skipped) {
        skipped += (skipped.empty() ? "" : ", ") + std::to_string(count) + " " + why;
    }
    if (!skipped.empty()) text += " (not sent: " + skipped + ")";
    return text;
}

ReplaySummary runReplay(AIBinder* service, const ReplayPlan& plan,
                        const describe::ParcelCodec& codec,
                        const describe::ParcelCodec::BinderTable& standIns,
                        const BoundedRun& bounded,
                        const std::function<void(const ReplayDifference&)>& report) {
    ReplaySummary summary;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const ReplayStep& step = plan.steps[i];
        const RecordedCall& call = *step.call;
        CallReply reply;
        std::string error;
        bool decoded = false;
        bounded(call.transaction->name, [&] {
            decoded = callDescribed(service, *call.group, *call.transaction, codec, step.arguments,
                                    &standIns, &reply, &error);
        });
        ++summary.sent;
        const json got = decoded ? answerOf(reply.status.rawHandle(), reply.result)
                                 : json{{"outcome", "not decodable"}, {"error", error}};
        const bool dead =
                decoded && !AStatus_isOk(reply.status.rawHandle()) &&
                AStatus_getExceptionCode(reply.status.rawHandle()) == EX_TRANSACTION_FAILED &&
                AStatus_getStatus(reply.status.rawHandle()) == STATUS_DEAD_OBJECT;
        if (step.compare) {
            ++summary.compared;
            if (answersDiffer(*call.transaction, call.answer, got)) {
                ++summary.differences;
                report(ReplayDifference{i + 1, &call, got});
            }
        }
        if (dead && call.answer.value("status", json()) != "STATUS_DEAD_OBJECT") {
            summary.serviceDied = true;
            summary.notSent = plan.steps.size() - i - 1;
            break;
        }
    }
    return summary;
}

}  // namespace orvek::nfcctl
