// Publishing a name whose service socket is already in the binder directory: what decides
// whether that socket's owner still holds the name.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>

#include "raw_connection.h"
#include "socket_accepting_nothing.h"
#include "test_binder.h"

namespace transport_test {
namespace {

// The socket file a service's name is published at: FNV-1a of the name, in hex.
std::string serviceSocketPath(const std::string& instance) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : instance) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return directory() + "/svh." + text;
}

TEST(PublishTest, AServiceSocketThatAcceptsNothingIsLiveForAProcessPublishingTheName) {
    const std::string name = "publish." + std::to_string(::getpid()) + ".busy";
    const std::string path = serviceSocketPath(name);
    SocketAcceptingNothing busy(path);
    ASSERT_TRUE(busy.full());
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    // Its owner may be stopped, not dead: the name stays its own.
    ndk::SpAIBinder object(newObject());
    EXPECT_EQ(AServiceManager_addService(object.rawHandle(), name.c_str()), EX_ILLEGAL_STATE);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the busy socket was replaced";
}

}  // namespace
}  // namespace transport_test
