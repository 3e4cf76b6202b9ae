// The shares of the descriptor limit that peers' connections may take.
#pragma once

#include <cstddef>

#include "socket/limits.h"

namespace binder_host::ipc {

// The process's descriptor limit (RLIMIT_NOFILE, its soft value) now, read on each call so
// that a limit lowered while serving holds at once. Any thread.
size_t descriptorLimit();

// What peers' connections of one kind may hold in total: `cap`, but never more than
// 1/`share` of the descriptor limit, so that the rest stays for newcomers' accepts
// (pending hellos, kMaxPendingHellosTotal) and the process's own work (its files, its own
// connections out).
size_t withinDescriptorShare(size_t cap, size_t share);

// Call connections served at once take at most a quarter of the descriptor limit, and
// lifelines another quarter; the rest stays for the pending hellos (at most
// kMaxPendingHellosTotal) and the process's own work (limits.h).
inline constexpr size_t kCallConnectionShare = kDefaultLimits.callConnectionDescriptorShare;
inline constexpr size_t kLifelineShare = kDefaultLimits.lifelineDescriptorShare;

}  // namespace binder_host::ipc
