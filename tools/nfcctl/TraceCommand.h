// nfcctl trace: the calls of trace files (BINDER_HOST_TRACE), paired across the processes
// that wrote them, nested by parent and decoded by the interfaces' description.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Description.h"

namespace orvek::nfcctl {

// One call of CallPairing's shape as a line for people, without its newline:
//   "12:00:00.000050  100 -> 200  IOvNfc.getVendorProp(key="ro.x") -> "high"  83 µs"
// indented two spaces per depth after the processes.
std::string traceLine(const describe::Description& description, const nlohmann::json& call);

// What commandTrace prints: a line per call, one JSON object per call, or the calls'
// timeline in the Trace Event Format (--chrome) or as an SVG image (--svg).
enum class TraceOutput { kText, kJson, kChrome, kSvg };

// Reads `files`, prints their calls in order as `output` asks and returns the exit code: 0,
// or 2 when a file cannot be read. Lines that did not parse are counted on stderr. With a
// `recording` path the calls go there as a recording instead (Recording.h; `output` kJson
// says so as JSON), and a call the trace cut is exit 1, nothing written.
int commandTrace(const std::vector<std::string>& files, TraceOutput output,
                 const std::string& recording = "");

}  // namespace orvek::nfcctl
