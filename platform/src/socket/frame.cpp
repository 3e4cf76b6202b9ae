/*
 * Checks a received header field by field, before its lengths and counts are used to size or index
 * anything; the first rule broken gives false.
 */
#include "socket/frame.h"

namespace binder_host::ipc {

bool isWellFormed(const FrameHeader& header) {
    if (header.magic != kFrameMagic) return false;
    // The range test takes kHello as the lowest type and kGiveWay as the highest, so a type
    // numbered outside them is refused.
    if (header.type < static_cast<uint16_t>(FrameType::kHello) ||
        header.type > static_cast<uint16_t>(FrameType::kGiveWay)) {
        return false;
    }
    if (header.length > kMaxFramePayload || header.fdCount > kMaxFdsPerFrame) return false;
    if (header.zero != 0) return false;
    const bool parcel = header.type == static_cast<uint16_t>(FrameType::kTransaction) ||
                        header.type == static_cast<uint16_t>(FrameType::kReply);
    if (header.callId != 0 && !parcel) return false;
    if (header.sealedLength != 0) {
        // Only a parcel's frame travels sealed, all of its payload in the memfd, which is
        // its last descriptor.
        if (!parcel || header.length != 0 || header.fdCount == 0 ||
            header.sealedLength > kMaxFramePayload) {
            return false;
        }
    }
    // A sealed frame has length 0, so its forwarded entries are measured against the sealed length
    // instead.
    const std::size_t payload = header.sealedLength != 0 ? header.sealedLength : header.length;
    return header.forwardCount <= kMaxForwardedPerFrame &&
           header.forwardCount * sizeof(ForwardedBinder) <= payload;
}

}  // namespace binder_host::ipc
