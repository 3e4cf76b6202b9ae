// Sending a shell command to a binder, local or in another process. Not part of the
// device's platform, where the system's own command-line tools do this; on the host, tools
// such as nfcctl call it. The receiving side is the class's hook
// (AIBinder_Class_setHandleShellCommand).
#pragma once

#include <stdint.h>

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs the binder's shell command with `argv`: the owner reads from `in` and writes to
// `out` and `err` (the descriptors travel to another process as duplicates). Returns the
// hook's status, STATUS_INVALID_OPERATION for a class without one, or the transport's
// failure. Neither counted nor open to failure injection.
binder_status_t ABinderHost_shellCommand(AIBinder* binder, int in, int out, int err,
                                         const char** argv, uint32_t argc);

#ifdef __cplusplus
}  // extern "C"
#endif
