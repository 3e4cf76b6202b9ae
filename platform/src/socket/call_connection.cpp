/*
 * Carries the frames of one call socket, in both directions. Reads may poll for a while before
 * they block; sends take their payload from sendBuffer_, which must be filled beforehand, and pass
 * it inline or in a sealed memfd. The peer knows the socket's descriptor from construction to
 * destruction.
 */
#include "socket/call_connection.h"

#include <sched.h>

#include <algorithm>

#include "socket/call_links.h"
#include "socket/call_spin.h"
#include "socket/peer.h"
#include "socket/sealed_payload.h"
#include "spares.h"
#include "trace.h"

namespace binder_host::ipc {
namespace {

// An affinity that cannot be read (a peer gone, more CPUs than a cpu_set_t holds) is not
// known, and so does not rule polling out.
bool pollingCanHelpWith(pid_t peer) {
    cpu_set_t own;
    if (::sched_getaffinity(0, sizeof own, &own) != 0) return true;
    cpu_set_t theirs;
    // To sched_getaffinity a pid of 0 means the calling thread, so without the test an unknown
    // peer would be given this thread's own mask.
    const bool known = peer > 0 && ::sched_getaffinity(peer, sizeof theirs, &theirs) == 0;
    return pollingCanHelp(own, known ? &theirs : nullptr);
}

}  // namespace

CallConnection::CallConnection(CallLinks& links, UniqueFd socket, std::shared_ptr<Peer> peer,
                               PeerCredentials credentials)
    : links_(links),
      peer_(std::move(peer)),
      credentials_(credentials),
      // A peer meets the transport's bounds of a frame and of the buffer kept between them.
      reader_(16 * 1024, links.limits().maxFramePayload, links.limits().keptReceiveCapacity),
      pollingCanHelp_(pollingCanHelpWith(credentials.pid)),
      socket_(std::move(socket)) {
    peer_->addCallSocket(socket_.get());
    if (trace::enabled()) {
        trace::event("connection-opened", "peer=%d", static_cast<int>(credentials_.pid));
    }
}

CallConnection::~CallConnection() {
    // Runs before the members are destroyed, so the descriptor is still open here and its number
    // can't yet belong to another file.
    peer_->removeCallSocket(socket_.get());
    if (trace::enabled()) {
        trace::event("connection-closed", "peer=%d", static_cast<int>(credentials_.pid));
    }
}

binder_status_t CallConnection::readFrame(Frame* frame) {
    // Read anew for each frame, so a changed ceiling applies from the next one. A ceiling of 0
    // goes straight to the blocking read.
    const uint32_t ceilingNs = pollingCanHelp_ ? spinCeilingUs() * 1000 : 0;
    return readFramePolling(reader_, socket_.get(), spin_, ceilingNs, frame);
}

binder_status_t CallConnection::sendPayload(FrameHeader& header, const int* fds,
                                            std::size_t fdCount) {
    const std::size_t length = sendBuffer_.size();
    binder_status_t status;
    UniqueFd sealed;
    // The memfd needs a descriptor slot of its own, hence strictly less than the maximum. With no
    // slot left, or when sealing fails, the payload goes inline instead.
    if (length > sealedPayloadThreshold() && fdCount < kMaxFdsPerFrame &&
        sealPayload(sendBuffer_.data(), length, &sealed) == STATUS_OK) {
        int withMemfd[kMaxFdsPerFrame];
        std::copy(fds, fds + fdCount, withMemfd);
        // The memfd goes last: with 2 descriptors from the caller it sits at index 2 and the
        // header counts 3.
        withMemfd[fdCount] = sealed.get();
        header.length = 0;
        header.sealedLength = static_cast<uint32_t>(length);
        header.fdCount = static_cast<uint16_t>(fdCount + 1);
        status = sendFrame(socket_.get(), header, nullptr, 0, withMemfd, fdCount + 1);
    } else {
        header.length = static_cast<uint32_t>(length);
        header.sealedLength = 0;
        header.fdCount = static_cast<uint16_t>(fdCount);
        status = sendFrame(socket_.get(), header, sendBuffer_.data(), length, fds, fdCount);
    }
    return status;
}

void CallConnection::shed() {
    reader_.shed();
    if (sendBuffer_.capacity() > kMaxSpareBufferCapacity) giveSpareBuffer(sendBuffer_);
}

}  // namespace binder_host::ipc
