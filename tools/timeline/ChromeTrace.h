// The timeline in the Trace Event Format: the JSON object that Perfetto's UI
// (ui.perfetto.dev, "Open trace file") and Chrome's trace viewer (chrome://tracing) open.
//
// A track per process (process_name: its command name where the trace knows it, else
// "pid N"; process_labels: the interfaces it serves) and per thread (thread_name), in the
// timeline's order; a complete slice (ph "X") for each side of each call on its own thread,
// with the call's method, arguments, result, outcome and ids in args; a flow (ph "s" in the
// caller's slice, ph "f" bound to the enclosing slice, the callee's) for each call whose
// two sides are known, at each slice's Slice::bindingUs. Times are microseconds from the
// timeline's first start, which otherData.origin_unix_us gives, so that the binding points'
// half microseconds stay exact.
#pragma once

#include <string>

#include "Timeline.h"

namespace orvek::timeline {

// The whole document, one event per line; valid UTF-8 whatever the calls' text holds.
std::string chromeTrace(const Timeline& timeline);

}  // namespace orvek::timeline
