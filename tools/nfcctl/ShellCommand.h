// Sends a shell command to a service, local or in another process, through the host
// platform's sending side (<binder_host/shell_command.h>).
#pragma once

#include <string>
#include <vector>

#include <android/binder_ibinder.h>

namespace orvek::nfc_sample {

// What the command answered, or the transport's failure. The service reads `in` and
// writes its output to `out` and its complaints to `err`.
binder_status_t runShellCommand(AIBinder* binder, int in, int out, int err,
                                const std::vector<std::string>& args);

}  // namespace orvek::nfc_sample
