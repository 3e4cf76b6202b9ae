// The host-only sending side of the shell command, <binder_host/shell_command.h>. Not a
// binder C API function, so neither counted nor open to failure injection.
#include <binder_host/shell_command.h>

#include <new>

#include "binder.h"

extern "C" __attribute__((visibility("default"))) binder_status_t ABinderHost_shellCommand(
        AIBinder* binder, int in, int out, int err, const char** argv, uint32_t argc) {
    if (binder == nullptr || (argv == nullptr && argc != 0)) return STATUS_UNEXPECTED_NULL;
    try {
        return binder_host::shellCommand(binder, in, out, err, argv, argc);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}
