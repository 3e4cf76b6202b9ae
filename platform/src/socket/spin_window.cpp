#include "socket/spin_window.h"

#include <algorithm>

namespace binder_host::ipc {

uint32_t SpinWindow::windowNs(uint32_t ceilingNs) const {
    if (windowNs_ == 0) return idleWaits_ >= kSpinProbeEvery - 1 ? ceilingNs : 0;
    return std::min(windowNs_, ceilingNs);
}

void SpinWindow::record(uint64_t waitedNs, uint32_t ceilingNs) {
    if (ceilingNs == 0) return;
    // Whether the wait polled at all.
    const bool polled = windowNs_ != 0 || idleWaits_ >= kSpinProbeEvery - 1;
    if (waitedNs <= ceilingNs) {
        // Twice the window, so that a frame a little later than this one is still caught.
        const uint64_t grown = std::max<uint64_t>(uint64_t{windowNs_} * 2, kSpinGrowStartNs);
        windowNs_ = static_cast<uint32_t>(std::min<uint64_t>(grown, ceilingNs));
        idleWaits_ = 0;
        return;
    }
    windowNs_ = windowNs_ / 2 < kSpinGrowStartNs ? 0 : windowNs_ / 2;
    idleWaits_ = polled ? 0 : idleWaits_ + 1;
}

}  // namespace binder_host::ipc
