// The main of the test programs that spawn transport_peer children.
#include <gtest/gtest.h>
#include <test_support/temp_dir.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A directory of this run's own, shared with the peers it spawns.
    orvek_test::binderDirectory();
    return RUN_ALL_TESTS();
}
