// Service names and the directory of the host platform's sockets, for tools that list or
// check services, and the process that owns a binder. Not part of the device's platform.
//
// A service published as `instance` listens on a Unix-domain socket named after a hash of
// the name ("svh." and 16 hex digits), listed by a symbolic link named after the name
// itself ("svc." and the name with '@' for '/'), in one per-user directory: BINDER_HOST_DIR when
// set, else $XDG_RUNTIME_DIR/orvek-binder, else /tmp/orvek-binder-<uid>; it is created with mode
// 0700 and refused unless it is a real directory of this user with that mode. The directory is read
// once per process.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Null when `instance` can be published and looked up; otherwise why not, a fixed English
// sentence. Valid names are components of letters, digits, '.', '_' and '-' joined by
// single '/', no component "." or "..", at most 96 characters.
const char* ABinderHost_instanceNameProblem(const char* instance);

// The directory's path. Borrowed: valid until the process ends; never null.
const char* ABinderHost_serviceDirectory(void);
// Null when the directory is usable (it is created when missing); otherwise why not.
const char* ABinderHost_serviceDirectoryProblem(void);

// Why the last AServiceManager_addService of the calling thread was refused, a fixed English
// sentence valid until the process ends; null when it succeeded or the thread made none.
// The refusals the device's return value lumps together are told apart here:
// EX_ILLEGAL_ARGUMENT for a null or remote binder or an invalid name; EX_ILLEGAL_STATE
// when the directory is unusable (ABinderHost_serviceDirectoryProblem's sentence), when
// another live process publishes the name, or when the socket cannot be made.
const char* ABinderHost_addServiceProblem(void);

// The pid of the process that owns `binder`: another process's for a binder reached over
// the socket transport (as the kernel reported it when the owner was first reached), this
// process's own for a local binder; -1 for null or an in-process remote view.
int ABinderHost_ownerPid(const AIBinder* binder);

// Ends this process's connections with the process that owns `binder`, as when that
// process dies: a call in progress to it returns STATUS_DEAD_OBJECT, every binder of it
// held here dies (death recipients fire, on the calling thread) and its references on
// this process's binders go. It may connect again, as a new peer. For a process that
// holds a call and never answers. STATUS_OK; STATUS_DEAD_OBJECT when it had already gone;
// STATUS_INVALID_OPERATION for null, a local binder or an in-process remote view.
binder_status_t ABinderHost_disconnectOwner(AIBinder* binder);

// Takes a listing link's name, not a socket's: when `fileName` (an entry of the directory)
// is the link that lists a published service ("svc." and the name with '@' for '/'),
// copies its instance name with a NUL into buffer and returns true; false for any other
// entry (a service's or a process's socket among them), or when size is too small. A
// link that leads to no listening socket is left over from a process that died.
bool ABinderHost_instanceFromSocketName(const char* fileName, char* buffer, size_t size);

#ifdef __cplusplus
}  // extern "C"
#endif
