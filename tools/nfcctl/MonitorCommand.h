// nfcctl monitor: every call between the processes of a binder directory, live, read from
// the trace lines each process sends its monitors (<binder_host/trace_monitor.h>) and
// decoded as nfcctl trace decodes a file.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

namespace orvek::nfcctl {

struct MonitorOptions {
    bool json = false;  // one call object per line, else one line per call for people
    // The binder directory to watch; empty: the platform's (BINDER_HOST_DIR, ...). Must be
    // set before anything else in this process uses the platform.
    std::string directory;
    // How much of each request and reply the processes add in hex, for the arguments and
    // results (0: none, the methods by name only).
    uint32_t bytes = 4096;
};

// Attaches to every process of the directory, and to each that appears later (inotify),
// and prints their calls as they end until one of `stopSignals` (blocked in every thread)
// arrives. Notes on stderr: each process watched and ended, what a process dropped, and at
// the end how many events the processes dropped because this monitor did not read them in
// time. The exit code: 0, or 3 when the directory is unusable.
int runMonitor(const MonitorOptions& options, const sigset_t& stopSignals);

}  // namespace orvek::nfcctl
