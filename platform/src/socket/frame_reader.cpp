/*
 * Turns a socket's byte stream into whole frames. fill() receives bytes into buffer_ and
 * descriptors into pendingFds_, next() parses what lies between start_ and end_, and
 * readFrameUntil() alternates the two until a frame is whole. A frame's payload points into
 * buffer_ or, for a sealed one, into sealed_, so it must be used before the next read or shed(),
 * either of which may move or replace those buffers.
 */
#include "socket/frame_reader.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>

#include "errno_status.h"
#include "retry.h"
#include "socket/sealed_payload.h"
#include "socket/socket_io.h"
#include "spares.h"

namespace binder_host::ipc {

static_assert(kDefaultLimits.maxKeptLargeBuffers == kMaxKeptLargeBuffers &&
                      kDefaultLimits.maxKeptLargeBufferBytes == kMaxKeptLargeBufferBytes &&
                      kDefaultLimits.keptLargeBufferIdleMs == kKeptLargeBufferIdleMs &&
                      kDefaultLimits.keptReceiveCapacity == kMaxSpareBufferCapacity,
              "the Limits table states the bounds of the buffers the core keeps");

FrameReader::FrameReader(std::size_t initialCapacity, std::size_t maxPayload,
                         std::size_t keptCapacity)
    : initialCapacity_(std::max(initialCapacity, sizeof(FrameHeader))),
      maxPayload_(std::min(maxPayload, kMaxFramePayload)),
      keptCapacity_(keptCapacity) {
    buffer_.reserve(initialCapacity_, 0);
}

// When more bytes are needed, start_ stays put and needed_ is set to the frame's size counted from
// start_, which makeRoom() uses to place and size the buffer.
FrameReader::Parse FrameReader::next(Frame* frame) {
    const std::size_t available = end_ - start_;
    if (available < sizeof(FrameHeader)) {
        needed_ = sizeof(FrameHeader);
        return Parse::kNeedMore;
    }
    FrameHeader header;
    // Copied out because a frame may start at any offset, aligned for a FrameHeader or not.
    std::memcpy(&header, buffer_.data() + start_, sizeof header);
    if (!isWellFormed(header) || header.length > maxPayload_ || header.sealedLength > maxPayload_) {
        return Parse::kMalformed;
    }
    const std::size_t total = sizeof(FrameHeader) + header.length;
    if (available < total) {
        needed_ = total;
        return Parse::kNeedMore;
    }
    // A frame's descriptors travel with its first byte, so they have all arrived by now.
    if (header.fdCount > pendingFdCount_) return Parse::kMalformed;
    // Covers the slots the previous frame used as well: after a frame with 3 descriptors, one with
    // 1 fills slot 0 and resets slots 1 and 2.
    const std::size_t slots = std::max<std::size_t>(header.fdCount, frame->fdSlots);
    for (std::size_t i = 0; i < slots; ++i) {
        if (i < header.fdCount) {
            frame->fds[i] = std::move(pendingFds_[i]);
        } else if (frame->fds[i].valid()) {
            frame->fds[i].reset();  // left unclaimed by the frame read before into *frame
        }
    }
    frame->fdSlots = header.fdCount;
    if (header.fdCount > 0) {
        // Descriptors of later frames may be queued already, and order is what ties them to their
        // frames: with 5 pending and 2 taken, the other 3 move to slots 0 to 2.
        std::move(pendingFds_.begin() + header.fdCount, pendingFds_.begin() + pendingFdCount_,
                  pendingFds_.begin());
        pendingFdCount_ -= header.fdCount;
    }
    frame->header = header;
    frame->payload = buffer_.data() + start_ + sizeof(FrameHeader);
    start_ += total;
    needed_ = sizeof(FrameHeader);
    if (header.sealedLength != 0 && !loadSealed(frame)) return Parse::kMalformed;
    return Parse::kFrame;
}

bool FrameReader::loadSealed(Frame* frame) {
    // The memfd is the frame's last descriptor (isWellFormed: there is one).
    const std::size_t last = frame->header.fdCount - 1u;
    // Moved out of the frame into a local owner, so the memfd is closed on success and on failure
    // alike.
    UniqueFd memfd(frame->fds[last].release());
    const std::size_t length = frame->header.sealedLength;
    if (sealed_.capacity() < length) {
        giveSpareBuffer(sealed_);
        takeSpareBuffer(&sealed_, length);
    }
    if (!readSealedPayload(memfd.get(), length, &sealed_)) return false;
    // Makes the frame read like an inline one: with 3 descriptors the caller sees 2, and length
    // gives the payload's real size. Only sealedLength still tells the difference.
    frame->header.fdCount = static_cast<uint16_t>(last);
    frame->fdSlots = last;
    frame->header.length = static_cast<uint32_t>(length);
    frame->payload = sealed_.data();
    return true;
}

void FrameReader::shed() {
    // Unparsed bytes must survive, so nothing is given back while there are any.
    if (start_ != end_) return;
    start_ = end_ = 0;
    if (buffer_.capacity() > keptCapacity_) {
        giveSpareBuffer(buffer_);
        buffer_.reset();  // one this thread may not keep
        // A small one this thread kept, when it fits within what a connection keeps.
        takeSpareBuffer(&buffer_);
        if (buffer_.capacity() > keptCapacity_) buffer_.reset();
        buffer_.reserve(initialCapacity_, 0);
    }
    if (sealed_.capacity() > 0) giveSpareBuffer(sealed_);
}

void FrameReader::grow(std::size_t capacity) {
    // A kept buffer is tried only when growth first crosses keptCapacity_; below or already above
    // it, the buffer is simply enlarged.
    if (capacity > keptCapacity_ && buffer_.capacity() <= keptCapacity_) {
        ByteBuffer kept;
        takeSpareBuffer(&kept, capacity);
        if (kept.capacity() >= capacity) {
            // Copies from offset 0, not from start_, so that start_ and end_ stay right in the new
            // buffer.
            std::memcpy(kept.data(), buffer_.data(), end_);
            buffer_.swap(kept);
            giveSpareBuffer(kept);
            return;
        }
    }
    buffer_.reserve(capacity, end_);
}

void FrameReader::makeRoom() {
    if (start_ == end_) {
        shed();
        return;
    }
    // Moves the bytes down only when the frame cannot fit behind start_: with capacity 4096,
    // start_ 4000 and needed_ 200, only 96 bytes remain there. The ranges may overlap, hence
    // memmove.
    if (buffer_.capacity() - start_ < needed_) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Full: at most twice what arrived, and no more than the frame needs, so a peer that
    // announces a large frame and sends little of it costs little. (Full with the frame
    // complete only when next() was not asked first; doubling keeps the bound then too.)
    if (end_ == buffer_.capacity()) {
        const std::size_t doubled = buffer_.capacity() * 2;
        // With 4096 bytes full, a frame needing 5000 grows the buffer to 5000, while one needing
        // 100000 gets 8192 now and more only once that has filled.
        grow(needed_ > buffer_.capacity() ? std::min(needed_, doubled) : doubled);
    }
}

binder_status_t FrameReader::fill(int fd, bool wait) {
    makeRoom();
    iovec data{buffer_.data() + end_, buffer_.capacity() - end_};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerFrame)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const int flags = MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT);
    const ssize_t received = retryOnEintr([&] { return ::recvmsg(fd, &message, flags); });
    if (received < 0) return statusFromErrno(errno);

    binder_status_t status = STATUS_OK;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char* fds = CMSG_DATA(c);
        for (std::size_t i = 0; i < count; ++i) {
            // The kernel has already opened the descriptor in this process, so it is owned at
            // once. The loop goes on when the queue is full so that the remaining ones are owned,
            // and closed, too.
            int descriptor;
            std::memcpy(&descriptor, fds + i * sizeof(int), sizeof descriptor);
            UniqueFd owned(descriptor);
            if (pendingFdCount_ == pendingFds_.size()) {
                status = STATUS_BAD_VALUE;
                continue;
            }
            pendingFds_[pendingFdCount_++] = std::move(owned);
        }
    }
    if ((message.msg_flags & MSG_CTRUNC) != 0) status = STATUS_BAD_VALUE;
    if (status != STATUS_OK) return status;
    // makeRoom() left at least one free byte, so zero received means the peer closed its end and
    // not that the buffer was full.
    if (received == 0) return STATUS_DEAD_OBJECT;
    end_ += static_cast<std::size_t>(received);
    return STATUS_OK;
}

binder_status_t FrameReader::readFrame(int fd, Frame* frame) {
    return readFrameUntil(fd, nullptr, frame);
}

binder_status_t FrameReader::readFrameBefore(int fd, std::chrono::steady_clock::time_point deadline,
                                             Frame* frame) {
    return readFrameUntil(fd, &deadline, frame);
}

binder_status_t FrameReader::readFrameUntil(int fd,
                                            const std::chrono::steady_clock::time_point* deadline,
                                            Frame* frame) {
    // Parsing comes first because one receive can bring several frames; the later ones are then
    // returned without a system call, even past the deadline.
    while (true) {
        switch (next(frame)) {
            case Parse::kFrame:
                return STATUS_OK;
            case Parse::kMalformed:
                return STATUS_BAD_VALUE;
            case Parse::kNeedMore:
                break;
        }
        if (deadline == nullptr) {
            // No bound: a blocking recvmsg() alone, no poll() and no clock read.
            if (binder_status_t status = fill(fd, /*wait=*/true); status != STATUS_OK) {
                return status;
            }
            continue;
        }
        // Rounded up, so that 0.3 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  *deadline - std::chrono::steady_clock::now())
                                  .count();
        if (left <= 0) return STATUS_TIMED_OUT;
        binder_status_t status = waitReadable(fd, static_cast<int>(left));
        if (status != STATUS_OK) return status;
        status = fill(fd, /*wait=*/false);
        // A wake-up that finds nothing to read goes round again with the time left computed anew;
        // the non-blocking receive keeps fill() from sleeping past the deadline.
        if (status != STATUS_OK && status != STATUS_WOULD_BLOCK) return status;
    }
}

}  // namespace binder_host::ipc
