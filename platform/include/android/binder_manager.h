// Publishing and finding services by instance name.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// Each returns a new strong reference, or null.
AIBinder* AServiceManager_checkService(const char* instance);
AIBinder* AServiceManager_waitForService(const char* instance);
AIBinder* AServiceManager_getService(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
