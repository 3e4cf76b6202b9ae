// One connection that carries calls between two processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "byte_buffer.h"
#include "socket/frame_reader.h"
#include "socket/socket_io.h"
#include "socket/spin_window.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {

class CallLinks;
class Peer;

// Owns the socket and its buffers. Used by one thread at a time: the thread that opened it
// for its own calls, or the serving thread it was handed to; a nested call that comes back
// on it is served by that same thread. Listed with its peer for the whole of its life, so
// that the peer's death wakes a thread blocked on it. Made on the thread that first reads
// it (the caller, or the serving thread), whose CPUs decide whether polling it can help.
class CallConnection {
public:
    // `links`: the transport's, which outlives the connection (call_links.h).
    CallConnection(CallLinks& links, UniqueFd socket, std::shared_ptr<Peer> peer,
                   PeerCredentials credentials);
    ~CallConnection();
    CallConnection(const CallConnection&) = delete;
    CallConnection& operator=(const CallConnection&) = delete;

    int fd() const { return socket_.get(); }
    CallLinks& links() const { return links_; }
    const std::shared_ptr<Peer>& peer() const { return peer_; }
    // The peer process as the kernel reported it: the calling identity of what it sends.
    const PeerCredentials& credentials() const { return credentials_; }
    FrameReader& reader() { return reader_; }
    // The next whole frame, after polling for it when that can help (call_spin.h).
    // STATUS_BAD_VALUE means the peer broke the protocol; the connection must be closed.
    binder_status_t readFrame(Frame* frame);
    // The next whole frame if it arrives before `deadline`, else STATUS_TIMED_OUT; without
    // polling: for the platform's own rare exchanges, not for calls.
    binder_status_t readFrameBefore(std::chrono::steady_clock::time_point deadline, Frame* frame) {
        return reader_.readFrameBefore(socket_.get(), deadline, frame);
    }
    // Reused for every frame sent, so a steady exchange allocates nothing here.
    ByteBuffer& sendBuffer() { return sendBuffer_; }
    // Sends `header` with the send buffer's bytes as its payload and `fds` (at most
    // kMaxFdsPerFrame): inline, or, when they are more than sealedPayloadThreshold() and a
    // descriptor is left for it, in a sealed memfd as the frame's last descriptor
    // (sealed_payload.h; a memfd that cannot be made sends them inline). Sets the header's
    // length, sealedLength and fdCount.
    binder_status_t sendPayload(FrameHeader& header, const int* fds, std::size_t fdCount);
    // Gives large buffers back to the process's kept ones (spares.h) at the end of a call
    // or of a frame served, so that an idle connection holds none.
    void shed();

private:
    CallLinks& links_;
    const std::shared_ptr<Peer> peer_;
    const PeerCredentials credentials_;
    FrameReader reader_;
    ByteBuffer sendBuffer_;
    SpinWindow spin_;
    // Whether this thread and the peer may run on more than one CPU between them.
    bool pollingCanHelp_ = false;
    // Declared last: closed first, after the peer has stopped listing it.
    UniqueFd socket_;
};

}  // namespace binder_host::ipc
