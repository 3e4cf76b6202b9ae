// The trace switch: BINDER_HOST_TRACE=1 writes one line per cross-process transaction
// (sent and received), connection, peer death and directory decision to stderr; any other
// value that is not empty or "0" is a file the lines are appended to. Read once, when the
// socket transport is made; off otherwise.
//
// Line format, one write(2) each so lines of many threads and processes never interleave:
//   binder_host: t=<unix seconds>.<microseconds> pid=<pid> tid=<tid> event=<event> key=value...
// where a value holding spaces is in double quotes. Events and their keys:
//   send, recv     peer descriptor code flags request reply status duration_us
//   connection-opened, connection-closed, lifeline-opened, peer-died     peer
//   directory      path, then usable=1 or problem="..."
//   removed-dead   file        (left by a killed process; see socket/stale_files.h)
//   replaced-dead  file        (a service's name whose old socket no longer answered)
//   published      instance file
//   publish-refused instance reason="..."
// A line is at most kMaxTraceLine bytes; a longer one is cut and still ends in '\n'.
//
// The lines also go to the monitors attached to this process (trace_monitors.h), switch on
// or off: enabled() is true while the switch is on or a monitor is attached. When neither
// is, the cost on the call path is one relaxed load of enabled().
#pragma once

#include <sys/types.h>

#include <android/binder_ibinder.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace binder_host::trace {

class TraceMonitors;

inline constexpr std::size_t kMaxTraceLine = 1024;

extern std::atomic<bool> gEnabled;

inline bool enabled() { return gEnabled.load(std::memory_order_relaxed); }

// Reads BINDER_HOST_TRACE once per process; later calls do nothing. A file that cannot be
// opened (append, close-on-exec, not through a symbolic link, created 0600) leaves the
// trace off.
void configureFromEnvironment();

using Clock = std::chrono::steady_clock;

// The monitors this process's lines also go to, set once by the transport that accepts
// them; they live until the process ends.
void setMonitors(TraceMonitors* monitors);
// `monitors` now has `attached` monitors: enabled() follows when they are the process's.
void monitorsChanged(const TraceMonitors* monitors, std::size_t attached);

// Writes the start of every line, up to " event=<name>", into buffer: its length, as snprintf.
int formatPrefix(char* buffer, std::size_t size, const char* name);

// One transaction; `event` is "send" or "recv", `descriptor` may be null (not known).
void transaction(const char* event, pid_t peer, const char* descriptor, transaction_code_t code,
                 binder_flags_t flags, std::size_t requestBytes, std::size_t replyBytes,
                 binder_status_t status, Clock::time_point start);

// Any other event: `fields` is the rest of the line ("key=value ..."), printf-style.
void event(const char* name, const char* fields, ...) __attribute__((format(printf, 2, 3)));

}  // namespace binder_host::trace
