#include "socket/socket_codec.h"

#include "socket/export_table.h"
#include "socket/peer.h"
#include "socket/remote_table.h"
#include "socket/socket_binder.h"

namespace binder_host::ipc {

SocketCodec::SocketCodec(const CodecContext& context, const std::shared_ptr<Peer>& peer)
    : context_(context), peer_(peer) {}

SocketCodec::SocketCodec(const CodecContext& context, const std::shared_ptr<Peer>& peer,
                         Frame* frame, const ForwardedBinder* forwarded, size_t forwardedCount)
    : context_(context),
      peer_(peer),
      frame_(frame),
      forwardedTable_(forwarded),
      forwardedCount_(forwardedCount) {}

SocketCodec::~SocketCodec() {
    for (AIBinder* binder : held_) {
        if (binder != nullptr) binder->decStrong();
    }
}

binder_status_t SocketCodec::encodeBinder(AIBinder* binder, WireObject* object) {
    if (LocalBinder* local = binder->asLocal()) {
        const uint64_t id = context_.exports.exportTo(local, peer_->token());
        exported_.push_back(id);
        *object = {kSenderBinder, id};
        return STATUS_OK;
    }
    auto* remote = dynamic_cast<SocketBinder*>(binder->asRemote());
    // An in-process remote view has no owner another process could reach.
    if (remote == nullptr) return STATUS_INVALID_OPERATION;
    if (remote->owner() == peer_) {
        *object = {kReceiverBinder, remote->object()};
        return STATUS_OK;
    }
    if (forwarding_.size() == kMaxForwardedPerFrame) return STATUS_FAILED_TRANSACTION;
    *object = {kForwardedBinder, forwarding_.size()};
    forwarding_.push_back(
            ForwardedBinder{remote->owner()->token(), remote->owner()->pid(), 0, remote->object()});
    owners_.push_back(remote->owner());
    return STATUS_OK;
}

void SocketCodec::undoExports() {
    for (uint64_t id : exported_) context_.exports.release(id, peer_->token(), 1);
    exported_.clear();
}

binder_status_t SocketCodec::decodeBinder(const WireObject& object, AIBinder** binder) {
    switch (object.kind) {
        case kSenderBinder:
            *binder = context_.remotes.obtain(peer_, object.value);
            return *binder != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
        case kReceiverBinder:
            *binder = context_.exports.homeFrom(object.value, peer_->token());
            if (*binder != nullptr) return STATUS_OK;
            malformed_ = true;
            return STATUS_BAD_VALUE;
        case kForwardedBinder:
            return decodeForwarded(object.value, binder);
        default:
            malformed_ = true;
            return STATUS_BAD_VALUE;
    }
}

std::vector<size_t> SocketCodec::toAcquire() {
    std::vector<size_t> needed;
    held_.assign(forwardedCount_, nullptr);
    for (size_t i = 0; i < forwardedCount_; ++i) {
        const ForwardedBinder& entry = forwardedTable_[i];
        if (entry.ownerToken == peer_->token()) {
            malformed_ = true;
            return {};
        }
        if (entry.ownerToken == context_.token) continue;  // ours: it comes home in the decode
        // Already held here: our own references at the owner keep it.
        held_[i] = context_.remotes.findAlive(entry.ownerToken, entry.object);
        if (held_[i] != nullptr) continue;
        bool again = false;  // the same binder twice needs one reference
        for (size_t earlier : needed) {
            const ForwardedBinder& other = forwardedTable_[earlier];
            again = again || (other.ownerToken == entry.ownerToken && other.object == entry.object);
        }
        if (!again) needed.push_back(i);
    }
    return needed;
}

void SocketCodec::acquired(size_t index, AIBinder* binder) {
    const ForwardedBinder& entry = forwardedTable_[index];
    for (size_t i = index; i < forwardedCount_; ++i) {
        const ForwardedBinder& other = forwardedTable_[i];
        if (held_[i] != nullptr || other.ownerToken != entry.ownerToken ||
            other.object != entry.object) {
            continue;
        }
        if (i != index) binder->incStrong();
        held_[i] = binder;
    }
}

binder_status_t SocketCodec::decodeForwarded(uint64_t index, AIBinder** binder) {
    if (index >= forwardedCount_) {
        malformed_ = true;
        return STATUS_BAD_VALUE;
    }
    const ForwardedBinder& entry = forwardedTable_[index];
    if (entry.ownerToken == peer_->token()) {
        malformed_ = true;  // the sender's own binders travel as kSenderBinder
        return STATUS_BAD_VALUE;
    }
    if (entry.ownerToken == context_.token) {
        // Ours, passed back by a process that got it from a third: it must hold it.
        *binder = context_.exports.homeFrom(entry.object, peer_->token());
        if (*binder != nullptr) return STATUS_OK;
        malformed_ = true;
        return STATUS_BAD_VALUE;
    }
    // Held or acquired before the decode (toAcquire); its caller fails the decode when an
    // acquire did, so none is missing here but through a caller's mistake.
    if (index >= held_.size() || held_[index] == nullptr) return STATUS_DEAD_OBJECT;
    *binder = held_[index];
    (*binder)->incStrong();
    return STATUS_OK;
}

binder_status_t SocketCodec::encodeFd(int fd, WireObject* object) {
    if (fdCount_ == kMaxFdsPerFrame) return STATUS_FAILED_TRANSACTION;
    *object = {kWireFd, fdCount_};
    fds_[fdCount_++] = fd;
    return STATUS_OK;
}

binder_status_t SocketCodec::decodeFd(const WireObject& object, int* fd) {
    // The release() below empties the slot, so a second object naming the same descriptor fails
    // the valid() test. frame_ is used without a check: call this on a codec built with a frame.
    if (object.kind != kWireFd || object.value >= frame_->header.fdCount ||
        !frame_->fds[object.value].valid()) {
        malformed_ = true;
        return STATUS_BAD_VALUE;
    }
    *fd = frame_->fds[object.value].release();
    return STATUS_OK;
}

}  // namespace binder_host::ipc
