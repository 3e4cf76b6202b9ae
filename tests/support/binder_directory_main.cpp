// The main of the test programs that start service and client processes: a binder
// directory of this run's own, made before any test, which the children are handed.
#include <gmock/gmock.h>
#include <test_support/temp_dir.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    orvek_test::binderDirectory();
    return RUN_ALL_TESTS();
}
