// The death-test style for tests whose child must start as a fresh process.
#pragma once

namespace orvek_test {

// "threadsafe": gtest executes the test binary anew for each death test, so the child runs
// its static initialisation itself and shares no thread with the parent. Under an emulator
// the binary cannot be executed directly, so there the child is forked instead ("fast"),
// which the tests that use this accept: they start no thread before the death test.
const char* freshProcessDeathTestStyle();

}  // namespace orvek_test
