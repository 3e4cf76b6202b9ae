// Sends a shell command to a binder, local or in another process, with this process's
// standard descriptors as the command's input and output.
#pragma once

#include <string>
#include <vector>

#include <android/binder_ibinder.h>

namespace orvek::nfc_sample {

// The transport's status; STATUS_OK means the command ran, and what it answered is in
// *result.
binder_status_t runShellCommand(AIBinder* binder, int in, int out, int err,
                                const std::vector<std::string>& args, binder_status_t* result);

}  // namespace orvek::nfc_sample
