/*
 * Asks the platform what is wrong with an instance name, and turns the socket entries of the
 * binder directory into a sorted list of instance names. The listing first settles whether the
 * directory is usable, then reads it and passes over entries that are not service sockets. Both
 * functions signal failure by their return value and write the caller's string only then.
 */
#include "ServiceDirectory.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <binder_host/service_names.h>

#include "HostDiagnostics.h"

namespace orvek::nfc_sample {

bool validInstanceName(const std::string& name, std::string* why) {
    const char* problem = ABinderHost_instanceNameProblem(name.c_str());
    if (problem == nullptr) return true;
    *why = problem;
    return false;
}

std::optional<std::vector<std::string>> listPublishedServices(std::string* error) {
    const std::string directory = ABinderHost_serviceDirectory();
    if (const char* problem = ABinderHost_serviceDirectoryProblem()) {
        *error = "cannot list services: " + std::string(problem) + " (" + directory + ")";
        const std::string advice = directoryRemedy(problem, directory);
        if (!advice.empty()) *error += "; to fix: " + advice;
        return std::nullopt;
    }
    // Closes the directory on every return below; the deleter does not run when opendir gave null.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        // A missing directory is an empty list, not a failure.
        if (errno == ENOENT) return std::vector<std::string>{};
        *error = "cannot read the binder directory " + directory + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        char name[256];
        // Not looked up here: a stopped service would hold the list up. Entries of services
        // that died are gone already, removed when this process first used the directory.
        if (!ABinderHost_instanceFromSocketName(entry->d_name, name, sizeof name)) continue;
        names.emplace_back(name);
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvek::nfc_sample
