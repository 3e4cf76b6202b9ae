/*
 * Picks a death-test style gtest can carry out under an emulator.
 */
#include "test_support/death_tests.h"

#include "test_support/child_process.h"

namespace orvek_test {

const char* freshProcessDeathTestStyle() {
    return programsRunUnderEmulator() ? "fast" : "threadsafe";
}

}  // namespace orvek_test
