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

// Reads `files`, prints their calls in order (text, or with `json` one object per line) and
// returns the exit code: 0, or 2 when a file cannot be read. Lines that did not parse are
// counted on stderr.
int commandTrace(const std::vector<std::string>& files, bool json);

}  // namespace orvek::nfcctl
