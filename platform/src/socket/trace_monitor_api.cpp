// The host-only helpers of <binder_host/trace_monitor.h>: the monitor's side of a monitor
// connection. They are not binder C API functions, so they are neither counted nor open to
// failure injection.
#include <binder_host/trace_monitor.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "retry.h"
#include "socket/endpoint.h"
#include "socket/frame.h"
#include "socket/socket_io.h"
#include "socket/transport.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {
namespace {

// Reads exactly `length` bytes within the deadline: the trace lines that follow the answer
// at once must stay in the socket for the caller, so nothing past it is read.
binder_status_t readExactly(int fd, void* buffer, std::size_t length,
                            std::chrono::steady_clock::time_point deadline) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
        if (left <= 0) return STATUS_DEAD_OBJECT;
        const binder_status_t status = waitReadable(fd, static_cast<int>(left));
        if (status != STATUS_OK) return STATUS_DEAD_OBJECT;
        const ssize_t n =
                retryOnEintr([&] { return ::recv(fd, bytes + got, length - got, MSG_DONTWAIT); });
        if (n == 0) return STATUS_DEAD_OBJECT;  // refused: closed unanswered
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return STATUS_DEAD_OBJECT;
        }
        got += static_cast<std::size_t>(n);
    }
    return STATUS_OK;
}

binder_status_t attachMonitor(const char* fileName, uint32_t bytes, int* fd) {
    if (fileName == nullptr || fd == nullptr) return STATUS_BAD_VALUE;
    const auto name = parseEndpointName(fileName);
    if (!name) return STATUS_BAD_VALUE;
    // Only the endpoint's identity is used: no endpoint of this process is bound, no
    // looper started.
    Transport& transport = Transport::instance();
    Endpoint& endpoint = transport.endpoint();
    if (endpoint.directoryProblem() != nullptr) return STATUS_NO_INIT;
    if (name->token == endpoint.token()) return STATUS_BAD_VALUE;
    UniqueFd socket;
    binder_status_t status =
            connectToSocketFile(endpoint.directory() + "/" + fileName, ::geteuid(), &socket);
    if (status != STATUS_OK) return status;
    const HelloPayload mine = endpoint.hello(ConnectionKind::kMonitor);
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kHello);
    header.length = sizeof mine;
    header.code = bytes;
    status = sendFrame(socket.get(), header, &mine, sizeof mine);
    if (status != STATUS_OK) return STATUS_DEAD_OBJECT;
    struct {
        FrameHeader header;
        HelloPayload hello;
    } answer;
    static_assert(sizeof answer == sizeof(FrameHeader) + sizeof(HelloPayload), "no padding");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(transport.limits().handshakeTimeoutMs);
    status = readExactly(socket.get(), &answer, sizeof answer, deadline);
    if (status != STATUS_OK) return status;
    if (!isWellFormed(answer.header) ||
        answer.header.type != static_cast<uint16_t>(FrameType::kHelloAck) ||
        answer.header.length != sizeof(HelloPayload) || answer.header.fdCount != 0 ||
        answer.hello.version != kProtocolVersion ||
        answer.hello.kind != static_cast<uint32_t>(ConnectionKind::kMonitor) ||
        answer.hello.token != name->token) {
        return STATUS_DEAD_OBJECT;
    }
    // The process is who its file name and its answer say, as the kernel sees it.
    PeerCredentials credentials;
    if (peerCredentials(socket.get(), &credentials) != STATUS_OK ||
        !helloMatches(answer.hello, credentials) || credentials.pid != name->pid) {
        return STATUS_DEAD_OBJECT;
    }
    *fd = socket.release();
    return STATUS_OK;
}

}  // namespace
}  // namespace binder_host::ipc

#define BINDER_HOST_HELPER extern "C" __attribute__((visibility("default")))

BINDER_HOST_HELPER bool ABinderHost_endpointPidFromSocketName(const char* fileName, int* pid) {
    if (fileName == nullptr) return false;
    const auto name = binder_host::ipc::parseEndpointName(fileName);
    if (!name) return false;
    if (pid != nullptr) *pid = static_cast<int>(name->pid);
    return true;
}

BINDER_HOST_HELPER binder_status_t ABinderHost_attachTraceMonitor(const char* fileName,
                                                                  uint32_t bytes, int* fd) {
    return binder_host::ipc::attachMonitor(fileName, bytes, fd);
}
