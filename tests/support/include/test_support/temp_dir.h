// Temporary directories of tests and benchmarks, and the binder directory a process shares
// with the children it starts.
#pragma once

#include <string>

namespace orvek_test {

// Owns a fresh directory under $TMPDIR (or /tmp), named after `prefix`, removed with
// everything in it when the object goes, whatever rights a test left on what is inside. The path
// never changes, so any thread may read it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "orvek-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made; error() says why.
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
};

// This process's binder directory: made on the first call, which points BINDER_HOST_DIR
// at it for this process and every child it starts afterwards, and removed when the
// process exits. Call it before the platform is first used (from main). Ends the process
// with a message when no directory can be made.
const std::string& binderDirectory();

}  // namespace orvek_test
