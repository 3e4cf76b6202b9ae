#include "ShellCommand.h"

namespace orvek::nfc_sample {

binder_status_t runShellCommand(AIBinder* binder, int out, const std::vector<std::string>& args) {
    std::vector<const char*> argv = {kShellThroughDumpArgument};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return AIBinder_dump(binder, out, argv.data(), static_cast<uint32_t>(argv.size()));
}

}  // namespace orvek::nfc_sample
