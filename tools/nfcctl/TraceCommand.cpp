/*
 * Turns trace files into one list of calls and prints it as text, JSON or a timeline, or writes it
 * as a recording. commandTrace reads all files into one reader, loads the embedded description,
 * pairs the events into JSON calls and hands those to a single kind of output. traceLine builds
 * the text form of one call, looking up the description again to tell enumerators from plain
 * strings and hidden values from absent ones.
 */
#include "TraceCommand.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

#include "CallPairing.h"
#include "ChromeTrace.h"
#include "Console.h"
#include "Recording.h"
#include "StatusText.h"
#include "SvgTimeline.h"
#include "Timeline.h"
#include "TraceReader.h"

namespace orvek::nfcctl {
namespace {

using describe::Description;
using nlohmann::json;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

// Stays on one line, which the output of one call per line relies on. Bytes that are not UTF-8
// become replacement characters instead of making dump throw.
std::string dumped(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A value as people read it: strings quoted, an enumerator or a binder bare.
std::string valueText(const Description::Field* field, const json& value) {
    if (value.is_object() && value.contains("binder")) return "binder";
    // An enumerator that came as a number falls through and is printed as that number.
    if (field != nullptr && field->type.kind == Description::TypeKind::kEnumeration &&
        value.is_string()) {
        return value.get<std::string>();
    }
    return dumped(value);
}

// Local time of day from microseconds since the epoch: 1700000000000050 splits into 1700000000
// seconds and a remainder of 50, printed as ".000050".
std::string clockTime(int64_t unixUs) {
    const time_t seconds = static_cast<time_t>(unixUs / 1000000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06" PRId64, local.tm_hour, local.tm_min,
                  local.tm_sec, unixUs % 1000000);
    return text;
}

// A side that is not an object has no known process and shows as "?".
std::string pidOf(const json& side) {
    return side.is_object() ? std::to_string(side["pid"].get<int64_t>()) : "?";
}

}  // namespace

// Reads most members without checking that they exist, so `call` must have the full shape
// CallPairing gives. `group` and `transaction` stay null for what the description does not know,
// and each later step has a fallback for that.
std::string traceLine(const Description& description, const json& call) {
    std::string line = clockTime(call["start_us"].get<int64_t>()) + "  " + pidOf(call["client"]) +
                       " -> " + pidOf(call["server"]) + "  " +
                       std::string(2 * call["depth"].get<std::size_t>(), ' ');
    const Description::Group* group = nullptr;
    const Description::Transaction* transaction = nullptr;
    if (call["interface"].is_string()) {
        const std::string descriptor = call["interface"].get<std::string>();
        group = description.findInterface(descriptor);
        // An interface the description lacks appears as its quoted descriptor instead of a short
        // name.
        line += group != nullptr ? group->name : dumped(call["interface"]);
    } else {
        line += "?";
    }
    if (call["method"].is_string()) {
        transaction = description.findTransaction(
                group != nullptr ? std::string_view(group->descriptor) : std::string_view(),
                call["code"].get<transaction_code_t>());
        line += "." + call["method"].get<std::string>();
    } else {
        char code[24];
        // A call without a method name shows its code in hex: code 18 gives ".code 0x12".
        std::snprintf(code, sizeof code, ".code 0x%x", call["code"].get<unsigned>());
        line += code;
    }
    // The arguments, when the bytes were traced; "..." when there are some not shown.
    line += "(";
    const json& arguments = call["arguments"];
    if (arguments.is_object()) {
        bool first = true;
        // Values are matched to their described fields by name, not position; one without a match
        // is printed as plain JSON.
        for (const auto& [name, value] : arguments.items()) {
            const Description::Field* field = nullptr;
            if (transaction != nullptr) {
                for (const Description::Field& f : transaction->arguments) {
                    if (f.name == name) field = &f;
                }
            }
            line += (first ? "" : ", ") + name + "=" + valueText(field, value);
            first = false;
        }
    } else if (transaction == nullptr || !transaction->arguments.empty()) {
        line += "...";
    }
    line += ")";
    const std::string outcome = call["outcome"].get<std::string>();
    if (outcome == "ok") {
        // Three cases: a decoded value is shown, a described result without a value becomes "...",
        // and a method with no described result just says "ok".
        if (!call["result"].is_null()) {
            line += " -> " + valueText(transaction != nullptr && transaction->result
                                               ? &*transaction->result
                                               : nullptr,
                                       call["result"]);
        } else if (transaction != nullptr && transaction->result) {
            line += " -> ...";
        } else {
            line += " -> ok";
        }
    } else if (outcome == "exception") {
        const json& exception = call["exception"];
        line += " -> " + exception["name"].get<std::string>();
        if (exception.contains("service_specific")) {
            line += " " + std::to_string(exception["service_specific"].get<int64_t>());
        }
        const std::string message = dumped(exception["message"]);
        if (message != "\"\"") line += ": " + message;
    } else if (outcome == "transport error") {
        line += " -> transport error " +
                nfc_sample::statusCodeName(call["status"].get<binder_status_t>());
    } else {
        line += " (one-way)";
    }
    line += "  " + std::to_string(call["duration_us"].get<int64_t>()) + " µs";
    return line;
}

int commandTrace(const std::vector<std::string>& files, TraceOutput output,
                 const std::string& recording) {
    trace::TraceReader reader;
    // Every file goes into the same reader before pairing, so a send in one file can meet its
    // receive in another. The first unreadable file ends the command before anything is printed.
    for (const std::string& file : files) {
        std::string error;
        if (!reader.addFile(file, &error)) {
            nfc_sample::complain("cannot read the trace " + error);
            return kExitUsage;
        }
    }
    std::string why;
    const std::optional<Description> description = Description::embedded(&why);
    if (!description) {
        nfc_sample::complain("the interface description does not load: " + why);
        return 1;
    }
    const std::vector<nlohmann::json> calls =
            trace::CallPairing(*description).calls(reader.events());
    int code = kExitOk;
    // From here on `json` names this flag and hides the type alias used above.
    const bool json = output == TraceOutput::kJson;
    // A recording takes precedence over `output`, which then only decides whether the confirmation
    // is JSON or text.
    if (!recording.empty()) {
        std::string refusal;
        if (Recording::writeFile(calls, recording, &refusal)) {
            const std::string said =
                    json ? dumped({{"recording", recording}, {"calls", calls.size()}})
                         : std::to_string(calls.size()) + " calls recorded in " + recording;
            std::printf("%s\n", said.c_str());
        } else {
            nfc_sample::complain(refusal);
            // No early return, so the skipped lines are still reported below.
            code = 1;
        }
    } else if (output == TraceOutput::kChrome || output == TraceOutput::kSvg) {
        // The trace names no command, so each process is named by its pid.
        const timeline::Timeline laidOut = timeline::Timeline::build(calls);
        const std::string text = output == TraceOutput::kChrome ? timeline::chromeTrace(laidOut)
                                                                : timeline::svgTimeline(laidOut);
        // Written by length, so percent signs in the text are not read as a format.
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    // Neither a recording nor a timeline is followed by the list of calls.
    const bool listed = recording.empty() && (output == TraceOutput::kText || json);
    for (size_t i = 0; listed && i < calls.size(); ++i) {
        const std::string text = json ? dumped(calls[i]) : traceLine(*description, calls[i]);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    // Puts the results out before the complaint, so they keep this order when both streams share a
    // terminal.
    std::fflush(stdout);
    // Skipped lines are only reported; the exit code stays as it was.
    if (reader.skipped() > 0) {
        // The reader may name fewer places than it skipped lines: 12 skipped with 10 places named
        // ends in " ...".
        std::string places;
        for (const std::string& place : reader.skippedPlaces()) places += " " + place;
        nfc_sample::complain(
                std::to_string(reader.skipped()) +
                " trace lines did not parse (cut or garbled) and were skipped:" + places +
                (reader.skipped() > reader.skippedPlaces().size() ? " ..." : ""));
    }
    return code;
}

}  // namespace orvek::nfcctl
