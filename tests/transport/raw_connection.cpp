/*
 * Raw sockets speak the transport's frames by hand here, so a test controls the bytes, descriptors
 * and claimed identities that reach the other side. A RawConnection connects by path or adopts a
 * socket from ConnectingProcess, whose forked child connects on request and passes the socket back
 * over a control pair. Sends go out as a header, then any payload; frame reads go through
 * readExactly, whose closed_ flag lets callers tell an ended stream from a silent one. The request
 * builders at the end produce the payload bytes for such a frame.
 */
#include "raw_connection.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <binder_host/service_names.h>
#include <test_support/poll_resumed.h>

#include "parcel.h"
#include "socket/socket_codec.h"

namespace transport_test {

using binder_host::ipc::ConnectionKind;
using binder_host::ipc::ForwardedBinder;
using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;
using binder_host::ipc::HelloPayload;

std::string directory() { return ABinderHost_serviceDirectory(); }

// "vendor.test/first" becomes "svc.vendor.test@first": replacing the slash keeps the entry a
// single file name in the directory.
std::string listingOf(const std::string& instance) {
    std::string file = "svc." + instance;
    for (char& c : file) {
        if (c == '/') c = '@';
    }
    return file;
}

std::string listingPath(const std::string& instance) {
    return directory() + "/" + listingOf(instance);
}

// A failed connect shows in connected_ alone; the descriptor is still owned and closed by the
// destructor. connectedBy_ keeps its default, this process's pid.
RawConnection::RawConnection(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::RawConnection(int fd, pid_t connectedBy)
    : fd_(fd), connectedBy_(connectedBy), connected_(fd >= 0) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The child's side: between fork and _exit only system calls, no allocation and no locks
// (another thread of the parent may have held one at the fork).
[[noreturn]] void connectOnRequest(int control, const sockaddr_un& address) {
    // The control socket becomes descriptor 3 and everything above it closes, so the child
    // holds no socket of the parent open.
    if (control != 3 && (::dup2(control, 3) != 3)) ::_exit(1);
#ifdef SYS_close_range
    // Closes descriptor 4 and up in one call. A kernel that refuses the call leaves closed false,
    // and the loop below does the work instead.
    const bool closed = ::syscall(SYS_close_range, 4u, ~0u, 0u) == 0;
#else
    const bool closed = false;
#endif
    if (!closed) {
        rlimit limit{};
        // The cap of 65536 keeps the loop short where the limit is unlimited or very large.
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                                    ? limit.rlim_cur
                                    : 65536;
        for (rlim_t fd = 4; fd < last; ++fd) ::close(static_cast<int>(fd));
    }
    char request = 0;
    // One request byte asks for one connection. The read returns 0 once the parent's end is
    // closed, which ends the loop and the child.
    while (::read(3, &request, 1) == 1) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                                    sizeof address) == 0;
        // A reply byte goes back even when connecting failed, since the parent blocks in recvmsg
        // until one arrives: 1 comes with a descriptor, 0 without.
        char byte = connected ? 1 : 0;
        iovec data{&byte, 1};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        // This buffer hides the parameter of the same name; the control socket is descriptor 3 by
        // now.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (connected) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        }
        const bool sent = ::sendmsg(3, &message, MSG_NOSIGNAL) == 1;
        // The message in flight holds its own reference to the socket. Dropping the child's copy
        // leaves the parent as owner, so the other side sees the end of the stream when the
        // RawConnection closes.
        if (fd >= 0) ::close(fd);
        if (!sent) break;
    }
    ::_exit(0);
}

}  // namespace

ConnectingProcess::ConnectingProcess(const std::string& path) {
    // Filled in before the fork, because the child may not allocate and needs the path in a plain
    // struct.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int pair[2];
    // On failure control_ stays -1: running() is false and connect() returns a connection that is
    // not connected.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    pid_ = ::fork();
    // The child never returns from this call, so the code below runs in the parent alone.
    if (pid_ == 0) connectOnRequest(pair[1], address);
    ::close(pair[1]);
    if (pid_ < 0) {
        ::close(pair[0]);
        return;
    }
    control_ = pair[0];
}

ConnectingProcess::~ConnectingProcess() {
    // No child is left to reap in this case, and pid_ is -1, which waitpid would take to mean any
    // child of this process.
    if (control_ < 0) return;
    ::close(control_);  // the child reads the end and exits
    int status = 0;
    // Reaps the child so that no zombie remains; a signal during the wait just repeats it. The
    // control socket has to be closed first, or the child would stay in its read and this wait
    // would not end.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

// One byte out, one reply back, with no timeout. Every failure leaves fd at -1. The result carries
// the child's pid, so the two-argument hello() claims the process the kernel saw connecting.
std::unique_ptr<RawConnection> ConnectingProcess::connect() {
    const char request = 1;
    char byte = 0;
    iovec data{&byte, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    int fd = -1;
    if (control_ >= 0 && ::write(control_, &request, 1) == 1 &&
        ::recvmsg(control_, &message, MSG_CMSG_CLOEXEC) == 1 && byte == 1) {
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header != nullptr && header->cmsg_level == SOL_SOCKET &&
            header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        }
    }
    return std::make_unique<RawConnection>(fd, pid_);
}

// One send call; a short count is reported as false and not continued. MSG_NOSIGNAL turns a closed
// other side into a failed send, where SIGPIPE would end the test program.
bool RawConnection::sendBytes(const void* bytes, size_t size) {
    return ::send(fd_, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// The header is a copy, so the caller's keeps its own length. With length 0 the payload is not
// touched and may be null.
bool RawConnection::send(FrameHeader header, const void* payload, size_t length) {
    header.length = static_cast<uint32_t>(length);
    return sendBytes(&header, sizeof header) && (length == 0 || sendBytes(payload, length));
}

// The descriptor travels with the header's bytes in a single sendmsg. The caller still owns memfd
// afterwards. sealedLength is sent as given, without comparing it to the file's size.
bool RawConnection::sendSealed(FrameHeader header, int memfd, uint32_t sealedLength) {
    header.length = 0;
    header.sealedLength = sealedLength;
    header.fdCount = 1;
    iovec part{&header, sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &memfd, sizeof memfd);
    return ::sendmsg(fd_, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header);
}

bool RawConnection::hello(ConnectionKind kind, uint64_t token, pid_t pid, uid_t uid) {
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kHello);
    HelloPayload payload;
    payload.kind = static_cast<uint32_t>(kind);
    payload.token = token;
    payload.pid = pid;
    payload.uid = static_cast<uint32_t>(uid);
    return send(header, &payload, sizeof payload);
}

// A stream that ends in the middle of a frame also gives kClosed. After kNothing part of a frame
// may already have been consumed, and those bytes are not put back.
RawConnection::Read RawConnection::read(FrameHeader* header, std::vector<uint8_t>* payload) {
    if (!readExactly(header, sizeof *header)) return closed_ ? Read::kClosed : Read::kNothing;
    payload->resize(header->length);
    if (!readExactly(payload->data(), payload->size())) {
        return closed_ ? Read::kClosed : Read::kNothing;
    }
    return Read::kFrame;
}

RawConnection::Read RawConnection::readWithFds(FrameHeader* header, std::vector<uint8_t>* payload,
                                               std::vector<int>* fds) {
    // The descriptors ride with the header's first byte: one recvmsg for it.
    pollfd entry{fd_, POLLIN, 0};
    if (orvek_test::pollResumed(&entry, 1, kRawPatienceMs) != 1) return Read::kNothing;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    // Reads one byte only, to collect the descriptors attached to it. The rest of the frame goes
    // through plain recv, which has no room for descriptors and would lose them.
    iovec part{header, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) {
        closed_ = true;
        return Read::kClosed;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The count comes from the message's length without its header: with a 16-byte header, a
        // cmsg_len of 24 leaves 8 bytes, two descriptors.
        for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // Handed over before the rest of the frame is read, so the caller may have descriptors
            // to close even when the result is kClosed or kNothing.
            fds->push_back(fd);
        }
    }
    if (!readExactly(reinterpret_cast<char*>(header) + 1, sizeof *header - 1)) {
        return closed_ ? Read::kClosed : Read::kNothing;
    }
    payload->resize(header->length);
    if (!readExactly(payload->data(), payload->size())) {
        return closed_ ? Read::kClosed : Read::kNothing;
    }
    return Read::kFrame;
}

// An acknowledgement counts by its type and exact payload size; the values inside it are not
// compared.
RawConnection::Answer RawConnection::answer() {
    FrameHeader header;
    std::vector<uint8_t> payload;
    switch (read(&header, &payload)) {
        case Read::kFrame:
            return header.type == static_cast<uint16_t>(FrameType::kHelloAck) &&
                                   payload.size() == sizeof(HelloPayload)
                           ? Answer::kAck
                           : Answer::kNothing;
        case Read::kClosed:
            return Answer::kClosed;
        case Read::kNothing:
            break;
    }
    return Answer::kNothing;
}

// Arriving data is discarded, and the patience starts anew after each piece. A receive error, such
// as a reset, counts as closed too.
bool RawConnection::closedByPeer() {
    char buffer[256];
    while (true) {
        pollfd entry{fd_, POLLIN, 0};
        if (orvek_test::pollResumed(&entry, 1, kRawPatienceMs) != 1) return false;
        if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

// Loops because a stream may deliver the bytes in pieces, each with its own full wait. Size 0
// succeeds without polling, which is how a frame with no payload passes. closed_ is set at the end
// of the stream or on an error, not on a timeout, and is never cleared.
bool RawConnection::readExactly(void* bytes, size_t size) {
    auto* at = static_cast<char*>(bytes);
    while (size > 0) {
        pollfd entry{fd_, POLLIN, 0};
        if (orvek_test::pollResumed(&entry, 1, kRawPatienceMs) != 1) return false;
        const ssize_t n = ::recv(fd_, at, size, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Grows the vector and copies into it rather than inserting a pointer range: GCC 12 at -O3
// takes the range insert into an empty vector for a write past its end.
void putRaw(std::vector<uint8_t>& bytes, const void* raw, size_t size) {
    const size_t at = bytes.size();
    bytes.resize(at + size);
    std::memcpy(bytes.data() + at, raw, size);
}

// The word goes out in this machine's byte order.
void put32(std::vector<uint8_t>& bytes, uint32_t word) { putRaw(bytes, &word, sizeof word); }

// The interface token as a parcel writes it: length, bytes, the terminator and padding.
void putToken(std::vector<uint8_t>& data, const std::string& descriptor) {
    put32(data, static_cast<uint32_t>(descriptor.size()));
    data.insert(data.end(), descriptor.begin(), descriptor.end());
    // Adds one to four zero bytes, so a terminator is present even when the length is a multiple
    // of 4. "abc" gets one zero and takes 8 bytes with its length word; "abcd" gets four and takes
    // 12. The length word counts neither terminator nor padding.
    data.resize(data.size() + 4 - descriptor.size() % 4, 0);
}

}  // namespace

namespace {

// The wire form of a request: the token, one binder record, then `tail` in data; the
// record's object is the wire object `kind` with `value`.
std::vector<uint8_t> requestWithBinder(const std::string& descriptor, uint32_t kind, uint64_t value,
                                       const std::vector<int32_t>& tail) {
    std::vector<uint8_t> data;
    putToken(data, descriptor);
    // The offset is relative to the start of data, not of the wire form: after the token "abc" it
    // is 8.
    const auto recordAt = static_cast<uint32_t>(data.size());
    put32(data, binder_host::kTagBinder);
    put32(data, 0);
    for (int32_t word : tail) put32(data, static_cast<uint32_t>(word));

    std::vector<uint8_t> wire;
    // Data size and object count come first, then the data, then the record's offset and its
    // object. With the token "abc" and one tail word, data is 8 + 8 + 4 = 20 bytes and the whole
    // is 8 + 20 + 4 + 20 = 52.
    put32(wire, static_cast<uint32_t>(data.size()));
    put32(wire, 1);
    wire.insert(wire.end(), data.begin(), data.end());
    put32(wire, recordAt);
    put32(wire, 1);  // a binder
    put32(wire, kind);
    put32(wire, 0);
    putRaw(wire, &value, sizeof value);
    return wire;
}

}  // namespace

std::vector<uint8_t> requestWithForwardedBinder(const std::string& descriptor,
                                                const ForwardedBinder& forwarded, int32_t value) {
    // The forwarded entry's index 0, then the entry itself.
    std::vector<uint8_t> wire =
            requestWithBinder(descriptor, binder_host::ipc::kForwardedBinder, 0, {value});
    putRaw(wire, &forwarded, sizeof forwarded);
    return wire;
}

// `object` fills the record's 64-bit value as it is, and no table entry follows the wire object.
std::vector<uint8_t> requestWithSendersBinder(const std::string& descriptor, uint64_t object) {
    return requestWithBinder(descriptor, binder_host::ipc::kSenderBinder, object, {});
}

std::vector<uint8_t> requestWithValueAndText(const std::string& descriptor, int32_t value,
                                             const std::string& text) {
    std::vector<uint8_t> data;
    putToken(data, descriptor);
    put32(data, static_cast<uint32_t>(value));
    putToken(data, text);  // a string is written as the token is
    std::vector<uint8_t> wire;
    put32(wire, static_cast<uint32_t>(data.size()));
    // No objects, so nothing follows the data. For the token "abc" and the text "hi", data is 8 +
    // 4 + 8 = 20 bytes and the request 28.
    put32(wire, 0);
    putRaw(wire, data.data(), data.size());
    return wire;
}

// The token "abc" gives 8 bytes of data behind the two leading words, 16 in all.
std::vector<uint8_t> requestWithTokenOnly(const std::string& descriptor) {
    std::vector<uint8_t> data;
    putToken(data, descriptor);
    std::vector<uint8_t> wire;
    put32(wire, static_cast<uint32_t>(data.size()));
    put32(wire, 0);
    wire.insert(wire.end(), data.begin(), data.end());
    return wire;
}

}  // namespace transport_test
