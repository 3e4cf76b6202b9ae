#include "trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "thread_annotations.h"
#include "trace_monitors.h"

namespace binder_host::trace {

std::atomic<bool> gEnabled{false};

namespace {

// Written once, before gEnabled turns on (release), read after it was seen on.
std::atomic<int> gFd{-1};
std::once_flag gConfigured;
// Set once, before the first monitor attaches; read by every line after enabled() was seen.
std::atomic<TraceMonitors*> gMonitors{nullptr};

// gEnabled is on while lines go to a file or to a monitor.
Mutex gSwitchMutex;
bool gToFile GUARDED_BY(gSwitchMutex) = false;
bool gMonitored GUARDED_BY(gSwitchMutex) = false;

void updateSwitch() REQUIRES(gSwitchMutex) {
    gEnabled.store(gToFile || gMonitored, std::memory_order_release);
}

// Whether the line about to be made would go nowhere but to monitors that drop it: then it
// is counted as dropped instead, and not made.
bool droppedUnmade() {
    if (gFd.load(std::memory_order_acquire) >= 0) return false;
    TraceMonitors* monitors = gMonitors.load(std::memory_order_acquire);
    return monitors != nullptr && monitors->dropIfAllStalled();
}

int prefix(char* buffer, std::size_t size, const char* name) {
    return formatPrefix(buffer, size, name);
}

void writeLine(char* buffer, int length) {
    if (length < 0) return;
    std::size_t used = static_cast<std::size_t>(length);
    if (used > kMaxTraceLine - 1) used = kMaxTraceLine - 1;  // cut: the newline still fits
    buffer[used++] = '\n';
    if (TraceMonitors* monitors = gMonitors.load(std::memory_order_acquire)) {
        monitors->send(buffer, used);
    }
    const int fd = gFd.load(std::memory_order_acquire);
    if (fd < 0) return;
    // One write: the kernel keeps it whole on a pipe up to PIPE_BUF and in an O_APPEND file.
    ssize_t written;
    do {
        written = ::write(fd, buffer, used);
    } while (written < 0 && errno == EINTR);
}

}  // namespace

void configureFromEnvironment() {
    std::call_once(gConfigured, [] {
        const char* value = std::getenv("BINDER_HOST_TRACE");
        if (value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0) return;
        int fd = STDERR_FILENO;
        if (std::strcmp(value, "1") != 0) {
            do {
                fd = ::open(value,
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                            0600);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) return;
        }
        gFd.store(fd, std::memory_order_release);
        MutexLock lock(gSwitchMutex);
        gToFile = true;
        updateSwitch();
    });
}

int formatPrefix(char* buffer, std::size_t size, const char* name) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::snprintf(buffer, size, "binder_host: t=%lld.%06ld pid=%d tid=%ld event=%s",
                         static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                         static_cast<int>(::getpid()), static_cast<long>(::syscall(SYS_gettid)),
                         name);
}

void setMonitors(TraceMonitors* monitors) { gMonitors.store(monitors, std::memory_order_release); }

void monitorsChanged(const TraceMonitors* monitors, std::size_t attached) {
    if (monitors != gMonitors.load(std::memory_order_acquire)) return;
    MutexLock lock(gSwitchMutex);
    gMonitored = attached > 0;
    updateSwitch();
}

void transaction(const char* event, pid_t peer, const char* descriptor, transaction_code_t code,
                 binder_flags_t flags, std::size_t requestBytes, std::size_t replyBytes,
                 binder_status_t status, Clock::time_point start) {
    if (droppedUnmade()) return;
    const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    char buffer[kMaxTraceLine];
    int length = prefix(buffer, sizeof buffer, event);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return;
    const int rest = std::snprintf(
            buffer + length, sizeof buffer - static_cast<std::size_t>(length),
            " peer=%d descriptor=%s code=0x%x flags=0x%x request=%zu reply=%zu status=%d "
            "duration_us=%lld",
            static_cast<int>(peer),
            descriptor != nullptr && descriptor[0] != '\0' ? descriptor : "-",
            static_cast<unsigned>(code), static_cast<unsigned>(flags), requestBytes, replyBytes,
            static_cast<int>(status), static_cast<long long>(micros));
    writeLine(buffer, rest < 0 ? length : length + rest);
}

void event(const char* name, const char* fields, ...) {
    if (droppedUnmade()) return;
    char buffer[kMaxTraceLine];
    int length = prefix(buffer, sizeof buffer, name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer - 1) return;
    buffer[length++] = ' ';
    va_list args;
    va_start(args, fields);
    const int rest = std::vsnprintf(buffer + length,
                                    sizeof buffer - static_cast<std::size_t>(length), fields, args);
    va_end(args);
    writeLine(buffer, rest < 0 ? length : length + rest);
}

}  // namespace binder_host::trace
