/*
 * Gives this process its identity among those sharing a runtime directory: a nonzero token and a
 * pid, which together name its file there and fill the hello it sends. handshake trades that hello
 * for the other side's and accepts the answer only if its version, token and credentials hold up.
 * The constructor chooses the directory, while directoryProblem prepares it on first use and keeps
 * the verdict under mutex_. parseEndpointName reads back the names that fileName writes, and
 * pathOf builds the same name for a given token and pid.
 */
#include "socket/endpoint.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "socket/runtime_directory.h"
#include "socket/stale_files.h"
#include "trace.h"

namespace binder_host::ipc {
namespace {

// Zero is never returned, since handshake and parseEndpointName both reject a zero token; a zero
// draw goes round the loop again.
uint64_t newToken() {
    uint64_t token = 0;
    while (token == 0) {
        if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
            // No entropy source: the pid and the clock still make a collision unlikely.
            token = (static_cast<uint64_t>(::getpid()) << 40) ^
                    static_cast<uint64_t>(
                            std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }
    return token;
}

// Padded to a fixed 16 digits, which parseEndpointName insists on: 0x2a gives 000000000000002a.
// The 17th char holds the terminator.
std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

}  // namespace

// *theirs is filled before its contents are checked, so it means something only when STATUS_OK is
// returned.
binder_status_t handshake(int fd, const HelloPayload& mine, int timeoutMs, FrameReader& reader,
                          HelloPayload* theirs, PeerCredentials* credentials) {
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kHello);
    header.length = sizeof mine;
    binder_status_t status = sendFrame(fd, header, &mine, sizeof mine);
    if (status != STATUS_OK) return status;
    // The whole answer within the bound, not only its first byte: a listener that sends
    // part of a frame and stops must not hold this thread (nor a lock it holds) for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Frame frame;
    while (true) {
        const FrameReader::Parse parse = reader.next(&frame);
        if (parse == FrameReader::Parse::kFrame) break;
        if (parse == FrameReader::Parse::kMalformed) return STATUS_DEAD_OBJECT;
        // The cast drops fractions, so with 0.7 ms left this is 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
        if (left <= 0) return STATUS_DEAD_OBJECT;
        status = waitReadable(fd, static_cast<int>(left));
        if (status != STATUS_OK) return status == STATUS_TIMED_OUT ? STATUS_DEAD_OBJECT : status;
        // Not waiting here keeps the deadline in charge: if nothing can be read after all,
        // STATUS_WOULD_BLOCK leads back to the check of the time left.
        status = reader.fill(fd, /*wait=*/false);
        if (status != STATUS_OK && status != STATUS_WOULD_BLOCK) return STATUS_DEAD_OBJECT;
    }
    // The length must match exactly before the memcpy below, which copies a whole HelloPayload
    // from the frame.
    if (frame.header.type != static_cast<uint16_t>(FrameType::kHelloAck) ||
        frame.header.length != sizeof(HelloPayload) || frame.header.fdCount != 0) {
        return STATUS_DEAD_OBJECT;
    }
    std::memcpy(theirs, frame.payload, sizeof *theirs);
    if (theirs->version != kProtocolVersion || theirs->token == 0) return STATUS_DEAD_OBJECT;
    status = peerCredentials(fd, credentials);
    if (status != STATUS_OK) return status;
    return helloMatches(*theirs, *credentials) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

Endpoint::Endpoint()
    : token_(newToken()),
      pid_(::getpid()),
      directory_(chooseRuntimeDirectory(std::getenv("BINDER_HOST_DIR"),
                                        std::getenv("XDG_RUNTIME_DIR"), ::geteuid())) {}

// Null means the directory is usable. A failure is kept just like a success, so it is not tried
// again. The first caller traces and removes dead files after releasing the lock, so another
// thread may get the verdict while that is still going on.
const char* Endpoint::directoryProblem() {
    const char* problem = nullptr;
    {
        MutexLock lock(mutex_);
        if (directoryChecked_) return directoryProblem_;
        problem = directoryProblem_ = prepareRuntimeDirectory(directory_, ::geteuid());
        directoryChecked_ = true;
    }
    // The first process to find a killed process's files removes them, once; only files
    // proven dead go, so running beside other processes' use of the directory is safe.
    if (trace::enabled()) {
        if (problem == nullptr) {
            trace::event("directory", "path=%s usable=1",
                         trace::value(directory_, trace::kMaxTracePath).c_str());
        } else {
            trace::event("directory", "path=%s problem=%s",
                         trace::value(directory_, trace::kMaxTracePath).c_str(),
                         trace::value(problem).c_str());
        }
    }
    if (problem == nullptr) removeDeadFiles(directory_, ::geteuid(), temporaryPrefix());
    return problem;
}

std::string Endpoint::temporaryPrefix() const { return "tmp." + hex(token_) + "."; }

HelloPayload Endpoint::hello(ConnectionKind kind) const {
    HelloPayload hello;
    hello.kind = static_cast<uint32_t>(kind);
    hello.token = token_;
    hello.pid = pid_;
    hello.uid = static_cast<uint32_t>(::geteuid());
    return hello;
}

// Pid 42 with token 0x2a gives proc.42.000000000000002a. pathOf and parseEndpointName depend on
// this same format.
std::string Endpoint::fileName() const {
    return "proc." + std::to_string(pid_) + "." + hex(token_);
}

// Accepts just one spelling per pid and token: no leading zero in the pid, lowercase hex only.
std::optional<EndpointName> parseEndpointName(std::string_view fileName) {
    constexpr std::string_view kPrefix = "proc.";
    constexpr std::size_t kTokenDigits = 16;
    if (fileName.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    fileName.remove_prefix(kPrefix.size());
    const std::size_t dot = fileName.find('.');
    // Nine digits at most keep the pid within 999999999, so the sum below cannot overflow a 32-bit
    // int. For 42.000000000000002a the dot is at 2 and 19 - 2 - 1 = 16 digits follow. The npos
    // test must precede the subtraction.
    if (dot == 0 || dot == std::string_view::npos || dot > 9 ||
        fileName.size() - dot - 1 != kTokenDigits || fileName[0] == '0') {
        return std::nullopt;
    }
    EndpointName name;
    for (std::size_t i = 0; i < dot; ++i) {
        if (fileName[i] < '0' || fileName[i] > '9') return std::nullopt;
        name.pid = name.pid * 10 + (fileName[i] - '0');
    }
    for (const char c : fileName.substr(dot + 1)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        // Sixteen digits of four bits fill the 64 bits exactly, so no digit is shifted out.
        name.token = (name.token << 4) | static_cast<uint64_t>(digit);
    }
    if (name.token == 0) return std::nullopt;
    return name;
}

std::string Endpoint::pathOf(uint64_t token, pid_t pid) const {
    return directory_ + "/proc." + std::to_string(pid) + "." + hex(token);
}

}  // namespace binder_host::ipc
