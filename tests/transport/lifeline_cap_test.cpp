// A hostile process of the same user opening lifelines to a service, each under a fresh
// token: what the tokens buy it is bounded per process, by its kernel pid.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>

#include "peer_process.h"
#include "raw_connection.h"
#include "socket/frame.h"
#include "socket/peer.h"
#include "test_binder.h"

namespace transport_test {
namespace {

using binder_host::ipc::ConnectionKind;

uint64_t freshToken() {
    static uint64_t counter = 0;
    return 0x7e71e00000000000ull + (static_cast<uint64_t>(::getpid()) << 16) + ++counter;
}

TEST(LifelineCapTest, FreshTokensBuyAProcessNoMoreLifelinesThanItsLimit) {
    PeerProcess peer("lifeline-cap." + std::to_string(::getpid()) + ".peer");
    ASSERT_EQ(peer.error(), "");
    ndk::SpAIBinder service(peer.service());
    ASSERT_NE(service.rawHandle(), nullptr);
    // This process has one already: its transport's, which found the service.
    std::vector<std::unique_ptr<RawConnection>> lifelines;
    const std::string path = listingPath(peer.serviceName());
    for (size_t i = 1; i < binder_host::ipc::kMaxLifelinesPerProcess; ++i) {
        lifelines.push_back(std::make_unique<RawConnection>(path));
        ASSERT_TRUE(lifelines.back()->hello(ConnectionKind::kLifeline, freshToken()));
        ASSERT_EQ(lifelines.back()->answer(), RawConnection::Answer::kAck) << "lifeline " << i;
    }
    RawConnection oneMore(path);
    ASSERT_TRUE(oneMore.hello(ConnectionKind::kLifeline, freshToken()));
    EXPECT_EQ(oneMore.answer(), RawConnection::Answer::kClosed);

    // The process's own session goes on.
    int32_t value = 0;
    std::string text;
    EXPECT_EQ(echo(service.rawHandle(), 9, "after", &value, &text), STATUS_OK);
    EXPECT_EQ(value, 9);
}

}  // namespace
}  // namespace transport_test
