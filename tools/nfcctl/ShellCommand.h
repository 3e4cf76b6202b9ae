// Sends a shell command to a service, local or in another process.
//
// The host platform's C API has no call that sends a shell command to a binder (only the
// receiving side, AIBinder_Class_setHandleShellCommand). Until it has one, nfcctl sends
// the command through the dump channel, as a dump whose first argument is "--shell";
// OvNfcService hands such a dump to its shell command, with the command's output and
// errors both on the dump's descriptor.
#pragma once

#include <string>
#include <vector>

#include <android/binder_ibinder.h>

#include "ControlCommands.h"

namespace orvek::nfc_sample {

// What the command answered, or the transport's failure; its output goes to `out`.
binder_status_t runShellCommand(AIBinder* binder, int out, const std::vector<std::string>& args);

}  // namespace orvek::nfc_sample
