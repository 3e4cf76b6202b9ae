// Running the sample's executables from a test: one binder directory for the test process
// and its children, a service started and known to be published, a program run to its end.
// Every wait is bounded and every failure carries the child's transcript.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <test_support/child_process.h>
#include <test_support/temp_dir.h>

#include "Instance.h"

namespace orvek::nfc_test {

inline constexpr std::chrono::seconds kProcessWait(20);
using orvek::nfc_sample::kDefaultInstance;

using orvek_test::ChildProcess;
// A fresh binder directory for the process and its children, made from main before any
// test touches the platform. Under ctest every test case runs in its own process, and so
// gets its own directory.
using orvek_test::binderDirectory;

// Starts nfc_service with `args` and waits until it says it is published. Null with the
// reason (and its transcript) in *error.
std::unique_ptr<ChildProcess> startService(const std::vector<std::string>& args,
                                           std::string* error);
// SIGTERM, then the wait for its end; its exit code, or nullopt if it did not stop.
std::optional<int> stopProcess(ChildProcess& process);

struct Finished {
    std::optional<int> exitCode;  // nullopt: still running at the deadline (then killed)
    std::string out;
    std::string err;
    std::string transcript;
};
// Runs argv to its end, at most kProcessWait.
Finished runToEnd(const std::vector<std::string>& argv);

}  // namespace orvek::nfc_test
