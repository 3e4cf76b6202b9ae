// The trace switch: BINDER_HOST_TRACE=1 writes one line per cross-process transaction
// (sent and received), connection, peer death and directory decision to stderr; any other
// value that is not empty or "0" is a file the lines are appended to. Read once, when the
// socket transport is made; off otherwise. BINDER_HOST_TRACE_BYTES=N (decimal, default 0,
// at most kMaxTraceBytes; a larger N counts as that, anything else as 0) adds the first N
// bytes of each transaction's request and reply data in hex.
//
// Line format, one write(2) each so lines of many threads and processes never interleave
// (on a pipe, such as stderr, only up to PIPE_BUF: a line with bytes may be longer):
//   binder_host: t=<unix seconds>.<microseconds> pid=<pid> tid=<tid> event=<event> key=value...
// t= is when the line is written: for a transaction, its end (it started duration_us
// before). Events and their keys, in this order:
//   send, recv     call parent peer descriptor code flags request reply status,
//                  then exception (and, when it is not 0, service_specific and message)
//                  when the reply starts with a status header, then duration_us,
//                  then request_hex and reply_hex when BINDER_HOST_TRACE_BYTES is set
//   connection-opened, connection-closed, lifeline-opened, peer-died     peer
//   directory      path, then usable=1 or problem="..."
//   removed-dead   file        (left by a killed process; see socket/stale_files.h)
//   replaced-dead  file        (a service's name whose old socket no longer answered)
//   published      instance file
//   publish-refused instance reason="..."
// call is the call's id as <pid>-<n> (the calling process's pid and its count of calls):
// the caller's send line and the callee's recv line carry the same one. parent is the call
// the sending thread was serving when it sent (a nested call), "-" for none and on a recv
// line. request and reply are byte counts of the parcels' data; a hex value shorter than
// twice its count was cut at N bytes ("" when there was nothing).
//
// Values: a value that holds only [A-Za-z0-9._/:-] is written as is; any other (an empty
// one too) in double quotes, with \" for a quote, \\ for a backslash and \xNN for every
// byte outside 0x20..0x7e, so that no line carries a control character whatever a peer
// sent. A value is cut to kMaxTraceValue bytes before it is escaped (a path to
// kMaxTracePath). A line is at most kMaxTraceLine bytes without its hex values (a longer
// one is cut and still ends in '\n'); the hex values add at most 4 × N bytes.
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
#include <string>
#include <string_view>

struct AParcel;

namespace binder_host::trace {

class TraceMonitors;

// PIPE_BUF on Linux: a line written to a pipe (stderr) up to this length stays whole.
inline constexpr std::size_t kMaxTraceLine = 4096;
// Bytes of one value a peer controls (a descriptor, a message, an instance or file name),
// so that two of them escaped (4 bytes each at worst) still fit in a line.
inline constexpr std::size_t kMaxTraceValue = 256;
inline constexpr std::size_t kMaxTracePath = 1024;
// The largest BINDER_HOST_TRACE_BYTES: the transport's largest transaction, so that a
// call can be recorded whole.
inline constexpr std::size_t kMaxTraceBytes = 1024 * 1024;

extern std::atomic<bool> gEnabled;

inline bool enabled() { return gEnabled.load(std::memory_order_relaxed); }

// Reads BINDER_HOST_TRACE and BINDER_HOST_TRACE_BYTES once per process; later calls do
// nothing. A file that cannot be opened (append, close-on-exec, not through a symbolic
// link, created 0600) leaves the trace off.
void configureFromEnvironment();

// BINDER_HOST_TRACE_BYTES as read (0 when not set), or more while a monitor asks for more.
std::size_t traceBytes();
// What a BINDER_HOST_TRACE_BYTES of `text` (null: unset) means.
std::size_t traceBytesFrom(const char* text);

using Clock = std::chrono::steady_clock;

// The monitors this process's lines also go to, set once by the transport that accepts
// them; they live until the process ends.
void setMonitors(TraceMonitors* monitors);
// `monitors` now has `attached` monitors, which ask for `bytes` of each call: enabled()
// follows when they are the process's, and traceBytes() is the most of `bytes` and
// BINDER_HOST_TRACE_BYTES (the file, if any, gets them too meanwhile).
void monitorsChanged(const TraceMonitors* monitors, std::size_t attached, std::size_t bytes);

// Writes the start of every line, up to " event=<name>", into buffer: its length, as snprintf.
int formatPrefix(char* buffer, std::size_t size, const char* name);

// One transaction as one side saw it; the parcels are borrowed for the call.
struct Transaction {
    uint64_t call = 0;    // its id; 0 when not numbered ("-")
    uint64_t parent = 0;  // the call being served when it was sent; 0 for none
    pid_t peer = 0;
    const char* descriptor = nullptr;  // the target's; null when not known
    transaction_code_t code = 0;
    binder_flags_t flags = 0;
    const AParcel* request = nullptr;
    // Null when there is none: a one-way call, or one that failed.
    const AParcel* reply = nullptr;
    binder_status_t status = 0;
    Clock::time_point start;
};

// `event` is "send" or "recv".
void transaction(const char* event, const Transaction& call);

// Any other event: `fields` is the rest of the line ("key=value ..."), printf-style; a
// value not made by this process goes through value().
void event(const char* name, const char* fields, ...) __attribute__((format(printf, 2, 3)));

// `text` as a line's value (see above), its first `limit` bytes at most.
std::string value(std::string_view text, std::size_t limit = kMaxTraceValue);

}  // namespace binder_host::trace
