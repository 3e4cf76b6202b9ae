// Reassembles frames from the byte stream of one connection.
#pragma once

#include <android/binder_status.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include "byte_buffer.h"
#include "socket/frame.h"
#include "socket/limits.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {

// One received frame. `payload` points into the reader's buffer and stays valid until the
// reader is used again; the descriptors belong to the frame. A payload that arrived sealed
// (FrameHeader::sealedLength) has been read out of its memfd by then: `header.length` is
// its length, and the memfd, closed, is no longer among the descriptors (`header.fdCount`
// counts the others).
struct Frame {
    FrameHeader header;
    const uint8_t* payload = nullptr;
    std::array<UniqueFd, kMaxFdsPerFrame> fds;
    // Only fds[0, fdSlots) may hold a descriptor, so that a frame without any (the common
    // case) costs no walk over the array.
    std::size_t fdSlots = 0;
};

// Owns the receive buffer and the descriptors received but not yet claimed by a frame.
// Not thread-safe: it belongs to whichever single thread reads the connection. The buffer
// is reused from frame to frame, so a steady exchange of calls allocates nothing here.
// It grows with the bytes that actually arrived, never with the length a header claims:
// only when it is full, doubling, up to the frame being read (at most `maxPayload` plus
// the header, never more than kMaxFramePayload); past `keptCapacity` it takes a buffer the
// process kept (spares.h) when one is large enough, which costs no fresh pages. Once it
// holds nothing, a buffer grown past `keptCapacity`, and the buffer a sealed payload was
// read into, go back to those kept by the process, so a connection keeps no large buffer
// between frames and the process frees them once unused. Growth leaves bytes
// uninitialised: only received bytes are read. A sealed payload is read only once its
// memfd has passed every check of readSealedPayload, into storage as large as the memfd
// the sender filled.
class FrameReader {
public:
    explicit FrameReader(std::size_t initialCapacity = 16 * 1024,
                         std::size_t maxPayload = kMaxFramePayload,
                         std::size_t keptCapacity = kKeptCapacity);

    enum class Parse { kFrame, kNeedMore, kMalformed };

    // Takes the next complete frame out of what is buffered; receives nothing.
    Parse next(Frame* frame);

    // One recvmsg() into the buffer. STATUS_OK when bytes arrived; STATUS_DEAD_OBJECT at
    // the end of the stream; STATUS_WOULD_BLOCK when `wait` is false and nothing is there;
    // STATUS_BAD_VALUE when the peer passed descriptors it should not have.
    binder_status_t fill(int fd, bool wait);

    // Blocks until one whole frame has arrived. STATUS_BAD_VALUE means the peer broke the
    // protocol; the connection must then be closed.
    binder_status_t readFrame(int fd, Frame* frame);
    // The same, giving up at `deadline` (STATUS_TIMED_OUT), also with part of a frame read.
    binder_status_t readFrameBefore(int fd, std::chrono::steady_clock::time_point deadline,
                                    Frame* frame);

    // Whether bytes of a frame not yet returned are buffered.
    bool hasBufferedBytes() const { return end_ > start_; }
    // The receive buffers' size: what this connection costs in memory now.
    std::size_t capacity() const { return buffer_.capacity() + sealed_.capacity(); }
    // Gives large buffers back to the process's kept ones when no frame is being read; for
    // the end of a call, after which a connection may stay idle for long.
    void shed();

    // The largest buffer kept while no frame is being read, by default.
    static constexpr std::size_t kKeptCapacity = kDefaultLimits.keptReceiveCapacity;

private:
    // Makes room for the next recvmsg(): compacts, grows a full buffer, gives back a large
    // empty one.
    void makeRoom();
    // Grows the buffer to at least `capacity`, its bytes [0, end_) kept (start_ is 0).
    void grow(std::size_t capacity);
    // Reads the sealed payload of the frame just taken into sealed_.
    bool loadSealed(Frame* frame);
    // The loop of readFrame() and readFrameBefore(); without a deadline it blocks in
    // recvmsg() alone.
    binder_status_t readFrameUntil(int fd, const std::chrono::steady_clock::time_point* deadline,
                                   Frame* frame);

    std::size_t initialCapacity_;
    std::size_t maxPayload_;
    std::size_t keptCapacity_;
    ByteBuffer buffer_;
    // The payload of the last sealed frame; empty between frames.
    ByteBuffer sealed_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    // The whole size of the frame at start_, once its header is known.
    std::size_t needed_ = sizeof(FrameHeader);
    std::array<UniqueFd, kMaxFdsPerFrame> pendingFds_;
    std::size_t pendingFdCount_ = 0;
};

}  // namespace binder_host::ipc
