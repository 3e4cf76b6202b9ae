// The monitor's pairing of live trace lines into calls: a send and its recv make one call
// whichever comes first, a line whose other side cannot come is a call at once, one whose
// other side does not come is a call after the wait, and what waits is bounded.
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Description.h"
#include "LiveCalls.h"
#include "TraceReader.h"

namespace orvek::nfcctl {
namespace {

using nlohmann::json;
using Clock = LiveCalls::Clock;

constexpr int kClient = 10;
constexpr int kService = 20;

// A line as the platform writes it: `side` "send" (the client's) or "recv" (the service's).
trace::Event line(const std::string& side, const std::string& call,
                  const std::string& parent = "-") {
    const bool send = side == "send";
    const std::string text =
            "binder_host: t=100.000050 pid=" + std::to_string(send ? kClient : kService) +
            " tid=" + std::to_string(send ? kClient + 1 : kService + 1) + " event=" + side +
            " call=" + call + " parent=" + parent +
            " peer=" + std::to_string(send ? kService : kClient) +
            " descriptor=vendor.orvek.hardware.nfc.IOvNfc code=0x4 flags=0x0 request=40 "
            "reply=16 status=0 exception=0 duration_us=50";
    trace::Event event;
    EXPECT_TRUE(trace::TraceReader::parseLine(text, &event)) << text;
    return event;
}

class LiveCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        description_ = describe::Description::embedded(&why);
        ASSERT_TRUE(description_.has_value()) << why;
        calls_ = std::make_unique<LiveCalls>(
                *description_, [this](int32_t pid) { return watched_.count(pid) != 0; },
                [this](const json& call) { made_.push_back(call); });
    }

    std::optional<describe::Description> description_;
    std::set<int32_t> watched_ = {kClient, kService};
    std::vector<json> made_;
    std::unique_ptr<LiveCalls> calls_;
    const Clock::time_point t0_ = Clock::now();
};

TEST_F(LiveCallsTest, ASendAndItsRecvMakeOneCallWhicheverComesFirst) {
    calls_->add(line("send", "10-1"), t0_);
    calls_->add(line("recv", "10-2"), t0_);
    EXPECT_TRUE(made_.empty()) << "each waits for its other side";
    calls_->add(line("recv", "10-1"), t0_);
    calls_->add(line("send", "10-2"), t0_);
    ASSERT_EQ(made_.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(made_[i]["call"], "10-" + std::to_string(i + 1));
        EXPECT_EQ(made_[i]["method"], "getVendorProp");
        EXPECT_EQ(made_[i]["client"]["pid"], kClient);
        EXPECT_EQ(made_[i]["server"]["pid"], kService);
    }
    calls_->expire(t0_ + std::chrono::hours(1), /*all=*/true);
    EXPECT_EQ(made_.size(), 2u) << "nothing was left waiting";
}

TEST_F(LiveCallsTest, ALineWhoseOtherSideIsNotWatchedIsACallAtOnce) {
    watched_ = {kService};
    calls_->add(line("recv", "10-1"), t0_);
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_TRUE(made_[0]["client"].is_null());
    EXPECT_EQ(made_[0]["server"]["pid"], kService);
    EXPECT_EQ(calls_->nextExpiry(), Clock::time_point::max());
}

TEST_F(LiveCallsTest, ALineWaitsForItsOtherSideAtMostThePairWait) {
    calls_->add(line("send", "10-1"), t0_);
    EXPECT_EQ(calls_->nextExpiry(), t0_ + LiveCalls::kPairWait);
    calls_->expire(t0_ + LiveCalls::kPairWait - std::chrono::milliseconds(1));
    EXPECT_TRUE(made_.empty());
    calls_->expire(t0_ + LiveCalls::kPairWait);
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]["client"]["pid"], kClient);
    EXPECT_TRUE(made_[0]["server"].is_null());
    // Its other side, late, is a call of its own rather than lost.
    calls_->add(line("recv", "10-1"), t0_ + std::chrono::seconds(1));
    calls_->expire(t0_ + std::chrono::seconds(2));
    EXPECT_EQ(made_.size(), 2u);
}

TEST_F(LiveCallsTest, ANestedCallIsOneDeeperThanItsParentWhenThatIsKnown) {
    struct Row {
        const char* call;
        const char* parent;
        int depth;
    };
    const Row kRows[] = {
            {"10-1", "-", 0},
            {"10-2", "10-1", 1},  // the parent already made
            {"10-3", "10-2", 2},
            {"10-4", "10-99", 1},  // its parent still running: not yet known
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.call);
        calls_->add(line("send", row.call, row.parent), t0_);
        calls_->add(line("recv", row.call), t0_);
        ASSERT_FALSE(made_.empty());
        EXPECT_EQ(made_.back()["depth"], row.depth);
    }
}

TEST_F(LiveCallsTest, BeyondTheLinesThatMayWaitTheOldestIsACallAlone) {
    for (std::size_t i = 0; i <= LiveCalls::kMaxWaiting; ++i) {
        calls_->add(line("send", "10-" + std::to_string(i + 1)),
                    t0_ + std::chrono::microseconds(i));
    }
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]["call"], "10-1");
}

}  // namespace
}  // namespace orvek::nfcctl
