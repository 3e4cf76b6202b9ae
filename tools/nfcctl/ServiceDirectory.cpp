#include "ServiceDirectory.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

namespace orvek::nfc_sample {

namespace {

constexpr size_t kMaxInstanceNameLength = 96;
constexpr char kServicePrefix[] = "svc.";

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string runtimeDirectory() {
    const char* hostDir = std::getenv("BINDER_HOST_DIR");
    if (hostDir != nullptr && hostDir[0] != '\0') return hostDir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] != '\0') return std::string(xdg) + "/orvek-binder";
    return "/tmp/orvek-binder-" + std::to_string(getuid());
}

bool validInstanceName(const std::string& name, std::string* why) {
    if (name.empty()) {
        *why = "it is empty";
        return false;
    }
    if (name.size() > kMaxInstanceNameLength) {
        *why = "it is longer than " + std::to_string(kMaxInstanceNameLength) + " characters";
        return false;
    }
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string component =
                name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component.empty()) {
            *why = "it has an empty component (a leading, trailing or doubled '/')";
            return false;
        }
        if (component == "." || component == "..") {
            *why = "it has a '.' or '..' component";
            return false;
        }
        for (char c : component) {
            if (!isNameCharacter(c)) {
                *why = "only letters, digits, '.', '_', '-' and '/' are allowed";
                return false;
            }
        }
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::optional<std::vector<std::string>> listPublishedServices(std::string* error) {
    const std::string directory = runtimeDirectory();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        if (errno == ENOENT) return std::vector<std::string>{};
        *error = "cannot read the binder directory " + directory + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string file = entry->d_name;
        if (file.rfind(kServicePrefix, 0) != 0) continue;
        std::string name = file.substr(sizeof kServicePrefix - 1);
        std::replace(name.begin(), name.end(), '@', '/');
        std::string why;
        if (!validInstanceName(name, &why)) continue;
        // A socket left behind by a service that died answers no lookup.
        AIBinder* binder = AServiceManager_checkService(name.c_str());
        if (binder == nullptr) continue;
        AIBinder_decStrong(binder);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvek::nfc_sample
