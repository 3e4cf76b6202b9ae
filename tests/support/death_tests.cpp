#include "test_support/death_tests.h"

#include "emulator.h"

namespace orvek_test {

const char* freshProcessDeathTestStyle() {
    return kEmulatorWords[0] == nullptr ? "threadsafe" : "fast";
}

}  // namespace orvek_test
