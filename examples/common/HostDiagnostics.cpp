#include "HostDiagnostics.h"

#if __has_include(<binder_host/service_names.h>)
#include <binder_host/service_names.h>
#define ORVEK_HOST_PLATFORM 1
#endif

#include "StatusText.h"

namespace orvek::nfc_sample {

std::string directoryRemedy(const std::string& problem, const std::string& directory) {
    // The reasons are the platform's fixed sentences; each maps to one thing to do.
    struct Remedy {
        const char* reason;
        std::string advice;
    };
    // The platform's limit on the directory's length: a socket path must fit a sockaddr_un.
    const Remedy remedies[] = {
            {"mode is not 0700", "run 'chmod 700 " + directory + "'"},
            {"mode cannot be set", "run 'chmod 700 " + directory + "'"},
            {"too long",
             "choose a directory of at most 66 characters, e.g. BINDER_HOST_DIR=/tmp/nfc-$USER"},
            {"not an absolute path", "set BINDER_HOST_DIR to an absolute path"},
            {"belongs to another user",
             "use a directory of your own: BINDER_HOST_DIR=/tmp/nfc-$USER, or run as its owner"},
            {"symbolic link", "set BINDER_HOST_DIR to the real directory, not a link to it"},
            {"names something else", "remove what is there or choose another BINDER_HOST_DIR"},
            {"cannot be created",
             "create its parent folder, or choose another BINDER_HOST_DIR (e.g. /tmp/nfc-$USER)"},
            {"cannot be examined", "check the permissions of its parent folders"},
    };
    for (const Remedy& r : remedies) {
        if (problem.find(r.reason) != std::string::npos) return r.advice;
    }
    return "";
}

#ifdef ORVEK_HOST_PLATFORM
namespace {

// "REASON (DIR); to fix: ADVICE", the advice when the reason has one.
std::string withRemedy(const std::string& problem, const std::string& directory) {
    std::string text = problem + " (" + directory + ")";
    const std::string advice = directoryRemedy(problem, directory);
    if (!advice.empty()) text += "; to fix: " + advice;
    return text;
}

}  // namespace
#endif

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
    if (const char* why = ABinderHost_addServiceProblem()) line += std::string(": ") + why;
    line += std::string("; binder directory ") + ABinderHost_serviceDirectory();
    if (const char* why = ABinderHost_serviceDirectoryProblem()) {
        const std::string advice = directoryRemedy(why, ABinderHost_serviceDirectory());
        if (!advice.empty()) line += "; to fix: " + advice;
    }
#endif
    return line;
}

std::string lookupProblem(const std::string& instance, long waitMs) {
#ifdef ORVEK_HOST_PLATFORM
    if (const char* why = ABinderHost_instanceNameProblem(instance.c_str())) {
        return "cannot look up \"" + instance + "\": " + why;
    }
    if (const char* why = ABinderHost_serviceDirectoryProblem()) {
        return "cannot look up \"" + instance +
               "\": " + withRemedy(why, ABinderHost_serviceDirectory());
    }
    return "no service \"" + instance + "\" in " + ABinderHost_serviceDirectory() +
           ": not found within " + std::to_string(waitMs) + " ms";
#else
    return "no service \"" + instance + "\": not found within " + std::to_string(waitMs) + " ms";
#endif
}

}  // namespace orvek::nfc_sample
