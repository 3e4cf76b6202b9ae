// nfcctl monitor: every call between the processes of a binder directory, live, read from
// the trace lines each process sends its monitors (<binder_host/trace_monitor.h>).
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orvek::nfcctl {

struct MonitorOptions {
    bool json = false;  // one JSON object per trace line, else the lines as they come
    // The binder directory to watch; empty: the platform's (BINDER_HOST_DIR, ...). Must be
    // set before anything else in this process uses the platform.
    std::string directory;
};

// Attaches to every process of the directory, and to each that appears later (inotify),
// and prints what they trace until one of `stopSignals` (blocked in every thread) arrives.
// Notes on stderr: each process watched and ended, and at the end how many events the
// processes dropped because this monitor did not read them in time. The exit code: 0, or 3
// when the directory is unusable.
int runMonitor(const MonitorOptions& options, const sigset_t& stopSignals);

// One trace line as JSON: each key=value (quoted values unescaped; pid, tid and whole
// numbers as numbers, t as seconds), or null when it is no trace line.
nlohmann::json traceLineToJson(const std::string& line);

}  // namespace orvek::nfcctl
