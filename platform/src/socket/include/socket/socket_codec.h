// The translation of binders and descriptors for one frame between this process and a peer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "wire.h"

namespace binder_host::ipc {

class ExportTable;
class Peer;
class RemoteTable;

// What a codec reads: the two tables of binders that cross, and this process's token. Both
// tables outlive every codec (the transport's).
struct CodecContext {
    ExportTable& exports;
    RemoteTable& remotes;
    uint64_t token;
};

// How a binder travels, in WireObject::kind.
enum WireBinderKind : uint32_t {
    kSenderBinder = 1,     // value: the sender's object id; arrives as a remote binder
    kReceiverBinder = 2,   // value: an id the receiver exported to the sender; comes home
    kForwardedBinder = 3,  // value: an index into the frame's forwarded-binder table
};
inline constexpr uint32_t kWireFd = 4;  // value: an index into the frame's descriptors

// Serves one encode (sending to `peer`) or one decode (a frame received from it). It only
// translates: it never connects, sends or waits. A forwarded binder this process does not
// hold yet needs its own reference at the owner before the frame's binders are handed out;
// the codec names those (toAcquire) and its caller takes them (calls.cpp) and hands each
// back (acquired) before the decode. Not thread-safe: it lives on the stack of the thread
// that moves the frame.
class SocketCodec final : public WireCodec {
public:
    // Sending: collects the descriptors and forwarded binders to go with the bytes, and
    // the references it exported, so that a frame that is never sent can give them back.
    SocketCodec(const CodecContext& context, const std::shared_ptr<Peer>& peer);
    // Receiving: takes descriptors from `frame` and reads its forwarded-binder table.
    SocketCodec(const CodecContext& context, const std::shared_ptr<Peer>& peer, Frame* frame,
                const ForwardedBinder* forwarded, size_t forwardedCount);
    ~SocketCodec() override;
    SocketCodec(const SocketCodec&) = delete;
    SocketCodec& operator=(const SocketCodec&) = delete;

    binder_status_t encodeBinder(AIBinder* binder, WireObject* object) override;
    binder_status_t decodeBinder(const WireObject& object, AIBinder** binder) override;
    binder_status_t encodeFd(int fd, WireObject* object) override;
    binder_status_t decodeFd(const WireObject& object, int* fd) override;

    // Sending side, after a successful encode.
    const int* fds() const { return fds_; }
    size_t fdCount() const { return fdCount_; }
    const std::vector<ForwardedBinder>& forwarded() const { return forwarding_; }
    // The owner of each forwarded binder, in the same order: each must grant the
    // receiver its reference before the frame leaves (registerGrants in calls.cpp).
    const std::vector<std::shared_ptr<Peer>>& forwardedOwners() const { return owners_; }
    // The frame was not sent: the references counted for the peer go back.
    void undoExports();

    // Receiving side, before the decode: the entries of the forwarded-binder table (their
    // indexes, one per owner and object) whose binders this process does not hold yet; the
    // ones it holds are kept for the decode. An entry naming the sender as its owner makes
    // the frame malformed (its own binders travel as kSenderBinder).
    std::vector<size_t> toAcquire();
    // Entry `index`'s binder, this process's reference at its owner taken: a new strong
    // reference, which the codec keeps for the decode until it goes.
    void acquired(size_t index, AIBinder* binder);

    // Receiving side: whether the peer broke the protocol (the frame is malformed, not
    // merely undecodable), and whether it forwarded binders and so waits for kForwardAck.
    bool malformed() const { return malformed_; }
    bool receivedForwarded() const { return forwardedCount_ > 0; }

private:
    binder_status_t decodeForwarded(uint64_t index, AIBinder** binder);

    const CodecContext context_;
    const std::shared_ptr<Peer>& peer_;
    // Sending side.
    int fds_[kMaxFdsPerFrame];
    size_t fdCount_ = 0;
    std::vector<ForwardedBinder> forwarding_;
    std::vector<std::shared_ptr<Peer>> owners_;
    std::vector<uint64_t> exported_;
    // Receiving side.
    Frame* frame_ = nullptr;
    const ForwardedBinder* forwardedTable_ = nullptr;
    size_t forwardedCount_ = 0;
    bool malformed_ = false;
    // Per entry of the forwarded table, the binder held for the decode (one strong
    // reference each), or null.
    std::vector<AIBinder*> held_;
};

}  // namespace binder_host::ipc
