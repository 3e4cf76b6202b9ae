// Watching the processes of the binder directory live: a trace monitor attaches to one
// process's endpoint and reads that process's trace lines (the format of BINDER_HOST_TRACE),
// whether or not its trace switch is on, for as long as it stays attached. For tools
// (`nfcctl monitor`). Not part of the device's platform.
//
// A process writes to its monitors without ever waiting for them: a line that does not fit
// in a monitor's socket is dropped, and the number dropped comes before the next line that
// fits, as a line of its own, `... event=dropped count=<n>`. Lines end in '\n' and hold no
// control character; none is longer than ABINDER_HOST_TRACE_MONITOR_MAX_LINE bytes. Only a
// process of the same user (effective uid) may attach; a process keeps a few monitors at a
// time, and with all taken, one that has dropped lines gives way to a newcomer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ABINDER_HOST_TRACE_MONITOR_MAX_LINE 65536
// The most a monitor may ask for of each call's request and reply (a larger ask gets this).
#define ABINDER_HOST_TRACE_MONITOR_MAX_BYTES 4096

// Whether `fileName`, an entry of the binder directory (ABinderHost_serviceDirectory), is a
// process's endpoint ("proc.<pid>.<token>"); its pid into *pid then.
bool ABinderHost_endpointPidFromSocketName(const char* fileName, int* pid);

// Attaches this process as a trace monitor of the process whose endpoint is `fileName`, an
// entry of the binder directory, asking for the first `bytes` of each call's request and
// reply in hex in the lines (request_hex, reply_hex: what decodes arguments and results;
// 0 for none); the process adds the most any of its monitors asks for, or its own
// BINDER_HOST_TRACE_BYTES if that is more, while they stay attached. STATUS_OK with *fd a
// connected socket (blocking, close-on-exec) that the caller owns: read the lines from it
// until it ends (the process ended or detached the monitor); closing it detaches.
// STATUS_BAD_VALUE for a name that is no endpoint, STATUS_NO_INIT when the directory is
// unusable, STATUS_PERMISSION_DENIED for an entry that is no socket of this user,
// STATUS_NAME_NOT_FOUND when the entry is gone, STATUS_DEAD_OBJECT when nobody listens
// there, when the process refused (another user, no room: closed unanswered) or when its
// answer was not its own (pid or uid differ from the kernel's), STATUS_WOULD_BLOCK when its
// listener lets nothing through. Attaching starts nothing in this process: it needs no
// endpoint of its own.
binder_status_t ABinderHost_attachTraceMonitor(const char* fileName, uint32_t bytes, int* fd);

#ifdef __cplusplus
}  // extern "C"
#endif
