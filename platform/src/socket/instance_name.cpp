/*
 * Decides whether a service instance name is acceptable and derives from a valid one the two file
 * names it gets in the binder directory: a hashed one for the socket and a readable one for the
 * listing link. The functions keep no state. The two that build file names do not check their
 * argument, so a caller must have had null from instanceNameProblem() first; the way back from a
 * listing name does its own check.
 */
#include "socket/instance_name.h"

#include <cstdint>
#include <cstring>

namespace binder_host::ipc {
namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

const char* instanceNameProblem(const char* name) {
    if (name == nullptr) return "the instance name is null";
    const std::size_t length = std::strlen(name);
    if (length == 0) return "the instance name is empty";
    if (length > kMaxInstanceNameLength) {
        return "the instance name is longer than 96 characters";
    }
    // Each pass checks the text up to the next '/' and then cuts it off. For "a//b" the rest after
    // "a" is "/b", whose first component is empty; "a/" leaves an empty rest, refused the same
    // way.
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
    // FNV-1a: stable across builds and processes. Two names with one hash would share a
    // socket; the lookup asks the owner by full name, so the wrong service is never
    // returned, and the second to publish is refused as if the name were taken.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : validName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string fileName(kServiceSocketPrefix);
    // Sixteen digits from the highest four bits down, leading zeros kept, so the file name has one
    // length however long the instance name is.
    for (int shift = 60; shift >= 0; shift -= 4) fileName.push_back(kDigits[(hash >> shift) & 0xf]);
    return fileName;
}

std::string serviceListingName(std::string_view validName) {
    std::string fileName(kServiceListingPrefix);
    // One character for one: "a.b/c" becomes the prefix and "a.b@c". Since isNameCharacter()
    // refuses '@', instanceFromListingName() can turn it back without ambiguity.
    for (char c : validName) fileName.push_back(c == '/' ? kComponentSeparatorInFileName : c);
    return fileName;
}

std::optional<std::string> instanceFromListingName(std::string_view fileName) {
    if (fileName.substr(0, kServiceListingPrefix.size()) != kServiceListingPrefix) {
        return std::nullopt;
    }
    std::string name(fileName.substr(kServiceListingPrefix.size()));
    for (char& c : name) {
        if (c == kComponentSeparatorInFileName) {
            c = '/';
        } else if (c == '/') {
            // serviceListingName() leaves no '/' in its result, so such a name was not made by it.
            return std::nullopt;
        }
    }
    // File names found in a directory can be anything: "a@@b" after the prefix turns into "a//b"
    // and is refused here.
    if (instanceNameProblem(name.c_str()) != nullptr) return std::nullopt;
    return name;
}

}  // namespace binder_host::ipc
