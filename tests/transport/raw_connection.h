// A socket made by hand to a path of the binder directory, speaking the protocol's frames
// directly, as a hostile or broken process would: the transport tests' raw peer.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "socket/frame.h"

namespace transport_test {

// How long a raw connection waits for the other side to answer or to close.
inline constexpr int kRawPatienceMs = 10000;

// This process's binder directory.
std::string directory();
// The service's listing entry, as the platform names it: a prefix, and '@' for '/'. A
// symbolic link to the service's socket, so connecting to it reaches the service.
std::string listingOf(const std::string& instance);
// The listing entry's path in directory().
std::string listingPath(const std::string& instance);

// Owns its socket, connected (or not) once at construction. Keep to one thread.
class RawConnection {
public:
    explicit RawConnection(const std::string& path);
    // Adopts `fd` (or -1: not connected), a socket that process `connectedBy` connected.
    RawConnection(int fd, pid_t connectedBy);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // For shutdown() and the like; the connection still owns it.
    int fd() const { return fd_; }

    // All of the bytes, or false.
    bool sendBytes(const void* bytes, size_t size);
    // `header` with its length set to `length`, then the payload.
    bool send(binder_host::ipc::FrameHeader header, const void* payload, size_t length);
    // `header` (length 0) with the descriptor `memfd` attached, announcing `sealedLength`
    // payload bytes in it: a sealed payload, or what a hostile sender passes off as one.
    bool sendSealed(binder_host::ipc::FrameHeader header, int memfd, uint32_t sealedLength);
    // A hello claiming `pid` and `uid`, which the kernel may contradict.
    bool hello(binder_host::ipc::ConnectionKind kind, uint64_t token, pid_t pid, uid_t uid);
    // A hello with the pid of the process that connected it, and this effective uid.
    bool hello(binder_host::ipc::ConnectionKind kind, uint64_t token) {
        return hello(kind, token, connectedBy_, ::geteuid());
    }

    enum class Read { kFrame, kClosed, kNothing };
    // The next frame, or the end of the stream; kNothing when neither comes within
    // kRawPatienceMs.
    Read read(binder_host::ipc::FrameHeader* header, std::vector<uint8_t>* payload);

    // The same, also taking the descriptors that came with the frame into *fds (owned by
    // the caller).
    Read readWithFds(binder_host::ipc::FrameHeader* header, std::vector<uint8_t>* payload,
                     std::vector<int>* fds);

    enum class Answer { kAck, kClosed, kNothing };
    // What the other side did with the hello; kNothing also for a frame that is no
    // hello's answer.
    Answer answer();

    // Reads what arrives until the other side closes; false when it stays open past
    // kRawPatienceMs.
    bool closedByPeer();

private:
    bool readExactly(void* bytes, size_t size);

    int fd_ = -1;
    pid_t connectedBy_ = ::getpid();
    bool connected_ = false;
    bool closed_ = false;
};

// A child process that connects to a path whenever asked and hands the socket over: to the
// kernel, what comes through it was connected by another process than this one, which may
// present tokens of its own. The child makes system calls alone, so forking a process that
// runs threads is safe, and it keeps none of this process's descriptors. It ends when this
// object is destroyed or this process ends. Keep to one thread.
class ConnectingProcess {
public:
    explicit ConnectingProcess(const std::string& path);
    ~ConnectingProcess();
    ConnectingProcess(const ConnectingProcess&) = delete;
    ConnectingProcess& operator=(const ConnectingProcess&) = delete;

    bool running() const { return control_ >= 0; }
    pid_t pid() const { return pid_; }

    // A new socket the child connected; not connected() when it could not.
    std::unique_ptr<RawConnection> connect();

private:
    pid_t pid_ = -1;
    int control_ = -1;
};

// The wire form of a request (what follows the frame header) whose data is the interface
// token `descriptor`, then one binder record, then `value`; the binder is a forwarded one:
// `forwarded` is the frame's table of one.
std::vector<uint8_t> requestWithForwardedBinder(const std::string& descriptor,
                                                const binder_host::ipc::ForwardedBinder& forwarded,
                                                int32_t value);
// The wire form of a request whose data is the interface token `descriptor`, then one
// binder record: the sender's own object `object`.
std::vector<uint8_t> requestWithSendersBinder(const std::string& descriptor, uint64_t object);
// The wire form of a request whose data is the interface token `descriptor`, then `value`
// and the string `text` (the transport peer's kEcho).
std::vector<uint8_t> requestWithValueAndText(const std::string& descriptor, int32_t value,
                                             const std::string& text);
// The wire form of a request whose data is the interface token `descriptor` alone.
std::vector<uint8_t> requestWithTokenOnly(const std::string& descriptor);

}  // namespace transport_test
