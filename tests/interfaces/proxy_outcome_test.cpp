// The proxies' outcome table with no default implementation installed: every method of
// both proxies against every way a peer, the transport or this side can end the call.
#include <gtest/gtest.h>

#include "nfc_test_support.h"
#include "proxy_cases.h"

namespace nfc_test {
namespace {

class ProxyOutcomeTest : public PlatformTest, public ::testing::WithParamInterface<ProxyRow> {};

TEST_P(ProxyOutcomeTest, WithoutDefault) {
    ASSERT_EQ(IOvNfc::getDefaultImpl(), nullptr) << "this binary must never install a default";
    ASSERT_EQ(IOvNfcClientCallback::getDefaultImpl(), nullptr);
    runOutcome(GetParam().method, GetParam().outcome.answer, /*defaultInstalled=*/false);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyOutcomeTest, ::testing::ValuesIn(proxyRows()),
                         [](const auto& info) { return rowName(info.param); });

}  // namespace
}  // namespace nfc_test
