/*
 * Words the reasons for failed publishing and lookup, with the source of those reasons chosen at
 * compile time. Where the host header is found, each call asks the binder library afresh;
 * elsewhere the text is built from the arguments alone.
 */
#include "HostDiagnostics.h"

#if __has_include(<binder_host/service_names.h>)
#include <binder_host/service_names.h>
#define ORVEK_HOST_PLATFORM 1
#endif

#include "StatusText.h"

namespace orvek::nfc_sample {

bool lookupHopeless(const std::string& instance) {
#ifdef ORVEK_HOST_PLATFORM
    // These are the same two problems that lookupProblem names before it falls back on "not found
    // within", so a change to one belongs in the other.
    return ABinderHost_instanceNameProblem(instance.c_str()) != nullptr ||
           ABinderHost_serviceDirectoryProblem() != nullptr;
#else
    (void)instance;
    return false;
#endif
}

std::string directoryNote() {
#ifdef ORVEK_HOST_PLATFORM
    std::string note = std::string("binder directory ") + ABinderHost_serviceDirectory();
    // Null means the directory is usable, and the note then ends with its path.
    if (const char* problem = ABinderHost_serviceDirectoryProblem()) {
        note += std::string(" (unusable: ") + problem + ")";
    }
    return note;
#else
    return "";
#endif
}

std::string publishProblem(const std::string& instance, binder_exception_t code) {
    std::string line =
            "cannot publish \"" + instance + "\": the registry answered " + exceptionCodeName(code);
#ifdef ORVEK_HOST_PLATFORM
    // The exception name is in the line already, so a null reason here still leaves a useful
    // message.
    if (const char* why = ABinderHost_addServiceProblem()) line += std::string(": ") + why;
    line += std::string("; binder directory ") + ABinderHost_serviceDirectory();
#endif
    return line;
}

std::string lookupProblem(const std::string& instance, long waitMs) {
#ifdef ORVEK_HOST_PLATFORM
    // The name is checked before the directory: when both are bad, only the name is reported.
    if (const char* why = ABinderHost_instanceNameProblem(instance.c_str())) {
        return "cannot look up \"" + instance + "\": " + why;
    }
    if (const char* why = ABinderHost_serviceDirectoryProblem()) {
        return "cannot look up \"" + instance + "\": " + why + " (" +
               ABinderHost_serviceDirectory() + ")";
    }
    return "no service \"" + instance + "\" in " + ABinderHost_serviceDirectory() +
           ": not found within " + std::to_string(waitMs) + " ms";
#else
    return "no service \"" + instance + "\": not found within " + std::to_string(waitMs) + " ms";
#endif
}

}  // namespace orvek::nfc_sample
