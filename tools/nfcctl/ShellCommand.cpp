/*
 * Turns a vector of strings into the C argument array that the platform's shell command call
 * takes.
 */
#include "ShellCommand.h"

#include <binder_host/shell_command.h>

namespace orvek::nfc_sample {

binder_status_t runShellCommand(AIBinder* binder, int in, int out, int err,
                                const std::vector<std::string>& args) {
    // The pointers borrow from `args`, which must stay unchanged during the call.
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& a : args) argv.push_back(a.c_str());
    return ABinderHost_shellCommand(binder, in, out, err, argv.data(),
                                    static_cast<uint32_t>(argv.size()));
}

}  // namespace orvek::nfc_sample
