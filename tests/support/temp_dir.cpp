#include "test_support/temp_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvek_test {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                                "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    } else {
        error_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
    }
}

namespace {

// Removes `path` and everything below it, never following a link. A test may have taken
// the owner's rights away from a directory inside (to see it refused), so each directory
// gets them back before it is read.
void removeTree(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), 0700);
    if (DIR* dir = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) removeTree(path + "/" + name);
    }
    ::rmdir(path.c_str());
}

}  // namespace

TempDir::~TempDir() {
    if (!path_.empty()) removeTree(path_);
}

const std::string& binderDirectory() {
    // Removed when the process exits, after the platform's own clean-up at exit, which was
    // registered later.
    static const TempDir* const directory = [] {
        static TempDir made("orvek-binder-test");
        if (made.path().empty()) {
            std::fprintf(stderr, "no binder directory for the test: %s\n", made.error().c_str());
            std::abort();
        }
        ::setenv("BINDER_HOST_DIR", made.path().c_str(), 1);
        return &made;
    }();
    return directory->path();
}

}  // namespace orvek_test
