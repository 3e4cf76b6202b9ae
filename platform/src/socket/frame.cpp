#include "socket/frame.h"

namespace binder_host::ipc {

bool isWellFormed(const FrameHeader& header) {
    if (header.magic != kFrameMagic) return false;
    if (header.type < static_cast<uint16_t>(FrameType::kHello) ||
        header.type > static_cast<uint16_t>(FrameType::kGiveWay)) {
        return false;
    }
    if (header.length > kMaxFramePayload || header.fdCount > kMaxFdsPerFrame) return false;
    if (header.sealedLength != 0 || header.zero != 0) return false;
    if (header.callId != 0 && header.type != static_cast<uint16_t>(FrameType::kTransaction) &&
        header.type != static_cast<uint16_t>(FrameType::kReply)) {
        return false;
    }
    return header.forwardCount <= kMaxForwardedPerFrame &&
           header.forwardCount * sizeof(ForwardedBinder) <= header.length;
}

}  // namespace binder_host::ipc
