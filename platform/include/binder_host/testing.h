// Test hooks of the host platform: call counts, an observer, failure injection, live
// object counts and in-process remote views. Not part of the device's platform.
//
// Only calls made from outside the host platform count, reach the observer or can be made
// to fail. Every hook may be used from any thread.
#pragma once

#include <stdint.h>

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Calls of a named C API function, e.g. "AIBinder_incStrong".
uint64_t ABinderHost_callCount(const char* function);
// Of those, the calls whose first argument was null.
uint64_t ABinderHost_nullCallCount(const char* function);
void ABinderHost_resetCallCounts(void);
// Called on every counted call, on the caller's thread; null removes the observer.
void ABinderHost_setCallObserver(void (*observer)(const char* function, const void* firstArgument));
// After callsToSkip more calls, the next call of function fails once: it returns status,
// or null if it returns a pointer. A refused call still counts and reaches the observer.
void ABinderHost_failCall(const char* function, uint32_t callsToSkip, binder_status_t status);
void ABinderHost_clearFailures(void);
// Live "AIBinder", "AIBinder_Weak", "AParcel" or "AStatus" objects; -1 for another name.
int64_t ABinderHost_liveCount(const char* type);
// A remote view of a local binder in this process (a new strong reference): isRemote is
// true, it has no user data, and every transaction is encoded and decoded as it would be
// between processes, binders in parcels included.
AIBinder* ABinderHost_makeRemote(AIBinder* local);
// The view's owner is gone: later calls give STATUS_DEAD_OBJECT, death recipients fire.
void ABinderHost_killRemote(AIBinder* remote);

#ifdef __cplusplus
}  // extern "C"
#endif
