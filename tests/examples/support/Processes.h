// Running the sample's executables from a test: one binder directory for the test process
// and its children, a service started and known to be published, a program run to its end.
// Every wait is bounded and every failure carries the child's transcript.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace orvek::nfc_test {

inline constexpr std::chrono::seconds kProcessWait(20);
inline constexpr const char kDefaultInstance[] = "vendor.orvek.hardware.nfc.IOvNfc/default";

// Creates a fresh binder directory and points BINDER_HOST_DIR at it, before any test of
// the process touches the platform; children inherit it. Under ctest every test case runs
// in its own process, and so gets its own directory. Call once, from main.
void useFreshBinderDirectory();
const std::string& binderDirectory();

// Starts nfc_service with `args` and waits until it says it is published. Null with the
// reason (and its transcript) in *error.
std::unique_ptr<Subprocess> startService(const std::vector<std::string>& args, std::string* error);
// SIGTERM, then the wait for its end; its exit code, or nullopt if it did not stop.
std::optional<int> stopProcess(Subprocess& process);

struct Finished {
    std::optional<int> exitCode;  // nullopt: still running at the deadline (then killed)
    std::string out;
    std::string err;
    std::string transcript;
};
// Runs argv to its end, at most kProcessWait.
Finished runToEnd(const std::vector<std::string>& argv);

}  // namespace orvek::nfc_test
