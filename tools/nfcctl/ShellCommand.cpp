#include "ShellCommand.h"

namespace orvek::nfc_sample {

binder_status_t runShellCommand(AIBinder* /*binder*/, int /*in*/, int /*out*/, int /*err*/,
                                const std::vector<std::string>& /*args*/,
                                binder_status_t* /*result*/) {
    return STATUS_INVALID_OPERATION;
}

}  // namespace orvek::nfc_sample
