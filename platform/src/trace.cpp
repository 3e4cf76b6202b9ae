#include "trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <android/binder_status.h>

#include "parcel.h"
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
// BINDER_HOST_TRACE_BYTES, and the most the attached monitors ask for.
std::size_t gEnvironmentBytes GUARDED_BY(gSwitchMutex) = 0;
std::size_t gMonitorBytes GUARDED_BY(gSwitchMutex) = 0;

// Read by every call's line; written under gSwitchMutex.
std::atomic<std::size_t> gBytes{0};

void updateSwitch() REQUIRES(gSwitchMutex) {
    gBytes.store(std::max(gEnvironmentBytes, gMonitorBytes), std::memory_order_relaxed);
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

// Ends the line of `length` bytes in buffer (`capacity` bytes) with '\n', cutting it to
// fit, and writes it.
void writeLine(char* buffer, int length, std::size_t capacity) {
    if (length < 0 || capacity == 0) return;
    std::size_t used = static_cast<std::size_t>(length);
    if (used > capacity - 1) used = capacity - 1;  // cut: the newline still fits
    buffer[used++] = '\n';
    if (TraceMonitors* monitors = gMonitors.load(std::memory_order_acquire)) {
        monitors->send(buffer, used);
    }
    const int fd = gFd.load(std::memory_order_acquire);
    if (fd < 0) return;
    // One write: the kernel keeps it whole on a pipe up to PIPE_BUF and in an O_APPEND file.
    // Only a line with bytes can be longer; one a signal cut short goes on from where it
    // stopped, so it still ends in its newline.
    const char* next = buffer;
    while (used > 0) {
        const ssize_t written = ::write(fd, next, used);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        next += written;
        used -= static_cast<std::size_t>(written);
    }
}

bool plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == ':' || c == '-';
}

void appendHex(std::string* out, const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (count == 0) {
        out->append("\"\"");
        return;
    }
    const std::size_t at = out->size();
    out->resize(at + 2 * count);
    char* to = &(*out)[at];
    for (std::size_t i = 0; i < count; ++i) {
        *to++ = kDigits[bytes[i] >> 4];
        *to++ = kDigits[bytes[i] & 0xf];
    }
}

// The status header at the start of a reply's data, read with every bound checked: the
// bytes came from a peer, and the mark saying there is one is only a hint.
struct StatusHeader {
    int32_t exception = 0;
    int32_t serviceSpecific = 0;
    std::string_view message;
};

bool readInt32(const uint8_t* data, std::size_t size, std::size_t* at, int32_t* value) {
    if (size - *at < sizeof *value) return false;
    std::memcpy(value, data + *at, sizeof *value);
    *at += sizeof *value;
    return true;
}

bool readStatusHeader(const AParcel& reply, StatusHeader* header) {
    const uint8_t* data = reply.data();
    const std::size_t size = reply.dataSize();
    std::size_t at = 0;
    if (!readInt32(data, size, &at, &header->exception)) return false;
    if (header->exception == EX_NONE) return true;
    int32_t length;
    if (!readInt32(data, size, &at, &length) || length < -1) return false;
    if (length >= 0) {
        const auto bytes = static_cast<std::size_t>(length);
        if (size - at < bytes + 1) return false;  // the bytes and their NUL
        header->message = std::string_view(reinterpret_cast<const char*>(data + at), bytes);
        at += (bytes + 1 + 3) & ~std::size_t{3};
        if (at > size) return false;
    }
    if (header->exception == EX_SERVICE_SPECIFIC) {
        return readInt32(data, size, &at, &header->serviceSpecific);
    }
    return true;
}

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
    char piece[128];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (length > 0)
        out->append(piece, std::min(static_cast<std::size_t>(length), sizeof piece - 1));
}

void appendCallId(std::string* out, const char* key, uint64_t id) {
    if (id == 0) {
        appendf(out, " %s=-", key);
    } else {
        appendf(out, " %s=%" PRIu32 "-%" PRIu32, key, static_cast<uint32_t>(id >> 32),
                static_cast<uint32_t>(id));
    }
}

}  // namespace

void configureFromEnvironment() {
    std::call_once(gConfigured, [] {
        {
            MutexLock lock(gSwitchMutex);
            gEnvironmentBytes = traceBytesFrom(std::getenv("BINDER_HOST_TRACE_BYTES"));
            updateSwitch();
        }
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

void monitorsChanged(const TraceMonitors* monitors, std::size_t attached, std::size_t bytes) {
    if (monitors != gMonitors.load(std::memory_order_acquire)) return;
    MutexLock lock(gSwitchMutex);
    gMonitored = attached > 0;
    gMonitorBytes = std::min(bytes, kMaxTraceBytes);
    updateSwitch();
}

std::size_t traceBytes() { return gBytes.load(std::memory_order_relaxed); }

std::size_t traceBytesFrom(const char* text) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end != '\0') return 0;
    return errno == ERANGE || n > kMaxTraceBytes ? kMaxTraceBytes : static_cast<std::size_t>(n);
}

void transaction(const char* event, const Transaction& call) {
    if (droppedUnmade()) return;
    const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - call.start)
                    .count();
    const std::size_t bytes = traceBytes();
    const std::size_t requestBytes = call.request != nullptr ? call.request->dataSize() : 0;
    const std::size_t replyBytes = call.reply != nullptr ? call.reply->dataSize() : 0;
    std::string line;
    line.reserve(kMaxTraceLine + 2 * std::min(bytes, requestBytes) +
                 2 * std::min(bytes, replyBytes) + 32);
    line.resize(kMaxTraceLine);
    const int length = prefix(&line[0], line.size(), event);
    if (length < 0 || static_cast<std::size_t>(length) >= line.size()) return;
    line.resize(static_cast<std::size_t>(length));
    appendCallId(&line, "call", call.call);
    appendCallId(&line, "parent", call.parent);
    appendf(&line, " peer=%d descriptor=", static_cast<int>(call.peer));
    line += call.descriptor != nullptr && call.descriptor[0] != '\0' ? value(call.descriptor)
                                                                     : std::string("-");
    appendf(&line, " code=0x%x flags=0x%x request=%zu reply=%zu status=%d",
            static_cast<unsigned>(call.code), static_cast<unsigned>(call.flags), requestBytes,
            replyBytes, static_cast<int>(call.status));
    StatusHeader header;
    if (call.reply != nullptr && call.reply->startsWithStatusHeader() &&
        readStatusHeader(*call.reply, &header)) {
        appendf(&line, " exception=%d", static_cast<int>(header.exception));
        if (header.exception != EX_NONE) {
            appendf(&line,
                    " service_specific=%d message=", static_cast<int>(header.serviceSpecific));
            line += value(header.message);
        }
    }
    appendf(&line, " duration_us=%lld", static_cast<long long>(micros));
    // The hex values come after everything else, so a line cut to its bound loses only them.
    if (line.size() > kMaxTraceLine - 1) line.resize(kMaxTraceLine - 1);
    if (bytes > 0) {
        if (call.request != nullptr) {
            line += " request_hex=";
            appendHex(&line, call.request->data(), std::min(bytes, requestBytes));
        }
        if (call.reply != nullptr) {
            line += " reply_hex=";
            appendHex(&line, call.reply->data(), std::min(bytes, replyBytes));
        }
    }
    const std::size_t used = line.size();
    line.push_back('\0');  // room for the newline
    writeLine(&line[0], static_cast<int>(used), line.size());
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
    writeLine(buffer, rest < 0 ? length : length + rest, sizeof buffer);
}

std::string value(std::string_view text, std::size_t limit) {
    if (text.size() > limit) text = text.substr(0, limit);
    bool quote = text.empty();
    for (const char c : text) quote = quote || !plain(static_cast<unsigned char>(c));
    if (!quote) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte > 0x7e) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out.append("\\x");
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace binder_host::trace
