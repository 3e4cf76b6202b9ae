#include "socket/instance_name.h"

#include <cstring>

namespace binder_host::ipc {
namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

}  // namespace

const char* instanceNameProblem(const char* name) {
    if (name == nullptr) return "the instance name is null";
    const std::size_t length = std::strlen(name);
    if (length == 0) return "the instance name is empty";
    if (length > kMaxInstanceNameLength) {
        return "the instance name is longer than 96 characters";
    }
    std::string_view rest(name, length);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component.empty()) {
            return "the instance name has an empty component (a leading, trailing or doubled '/')";
        }
        if (component == "." || component == "..") {
            return "the instance name has a '.' or '..' component";
        }
        for (char c : component) {
            if (!isNameCharacter(c)) {
                return "the instance name has a character other than letters, digits, '.', '_', "
                       "'-' and '/'";
            }
        }
        if (slash == std::string_view::npos) return nullptr;
        rest.remove_prefix(slash + 1);
    }
}

std::string serviceSocketName(std::string_view validName) {
    std::string fileName(kServiceSocketPrefix);
    for (char c : validName) fileName.push_back(c == '/' ? kComponentSeparatorInFileName : c);
    return fileName;
}

std::optional<std::string> instanceFromSocketName(std::string_view fileName) {
    if (fileName.substr(0, kServiceSocketPrefix.size()) != kServiceSocketPrefix) {
        return std::nullopt;
    }
    std::string name(fileName.substr(kServiceSocketPrefix.size()));
    for (char& c : name) {
        if (c == kComponentSeparatorInFileName) {
            c = '/';
        } else if (c == '/') {
            return std::nullopt;
        }
    }
    if (instanceNameProblem(name.c_str()) != nullptr) return std::nullopt;
    return name;
}

}  // namespace binder_host::ipc
