// Strings and byte vectors too long for the wire's signed 32-bit count are refused with
// STATUS_BAD_VALUE before anything of them is written, on either side. Each case holds a
// buffer of 2 GiB; they are left out under ThreadSanitizer, whose shadow of such a buffer
// would outgrow the machine.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>
#include <test_support/child_process.h>

#include "nfc_test_support.h"

namespace nfc_test {
namespace {

constexpr size_t kTooLong = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

// Answers halNfcCtl with a result one byte too long, made in place (one 2 GiB buffer).
class TooLongResultService : public FakeNfcService {
public:
    ndk::OwnedAStatus halNfcCtl(int32_t, const Bytes&, Bytes* response) override {
        response->resize(kTooLong);
        return ok();
    }
};

class SizeLimitTest : public PlatformTest {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "2 GiB buffers are too large for ThreadSanitizer's shadow memory";
#endif
        PlatformTest::SetUp();
        service = ndk::SharedRefBase::newShared<TooLongResultService>();
        proxy = IOvNfc::fromBinder(remoteView(service->asBinder()));
        ASSERT_NE(proxy, nullptr);
    }
    void TearDown() override {
        if (service == nullptr) return;  // skipped
        proxy.reset();
        service.reset();
        PlatformTest::TearDown();
    }

    std::shared_ptr<TooLongResultService> service;
    std::shared_ptr<IOvNfc> proxy;
};

TEST_F(SizeLimitTest, TheProxyRefusesATooLongByteVector) {
    const Bytes huge(kTooLong);
    Bytes response = {5};
    ABinderHost_resetCallCounts();
    EXPECT_EQ(partsOf(proxy->halNfcCtl(1, huge, &response)), transportFailure(STATUS_BAD_VALUE));
    EXPECT_EQ(response, Bytes{5});
    EXPECT_EQ(ABinderHost_callCount("AIBinder_transact"), 0u);
    // Not even the int32 before it went into the request.
    EXPECT_EQ(ABinderHost_callCount("AParcel_writeInt32"), 0u);
    EXPECT_EQ(ABinderHost_callCount("AParcel_writeByteArray"), 0u);
}

TEST_F(SizeLimitTest, TheProxyRefusesATooLongStringAnywhereInTheArguments) {
    const std::string huge(kTooLong, 'x');
    bool stored = true;
    std::string value = "kept";
    ABinderHost_resetCallCounts();
    EXPECT_EQ(partsOf(proxy->setVendorProp("key", huge, &stored)),
              transportFailure(STATUS_BAD_VALUE));
    EXPECT_EQ(partsOf(proxy->getVendorProp(huge, &value)), transportFailure(STATUS_BAD_VALUE));
    EXPECT_TRUE(stored);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(ABinderHost_callCount("AIBinder_transact"), 0u);
    EXPECT_EQ(ABinderHost_callCount("AParcel_writeString"), 0u);
    EXPECT_TRUE(service->calls().empty());
}

TEST_F(SizeLimitTest, TheHandlerRefusesATooLongResultAndSendsNoHeader) {
#if defined(_LIBCPP_VERSION)
    // The library's Debug build frees the refused result through libc++, one byte at a time:
    // a quarter of a minute natively, where this case runs, and minutes under the emulator.
    if (orvek_test::programsRunUnderEmulator()) {
        GTEST_SKIP() << "libc++ frees the 2 GiB result too slowly under the emulator";
    }
#endif
    Bytes response = {5};
    ABinderHost_resetCallCounts();
    EXPECT_EQ(partsOf(proxy->halNfcCtl(1, {2}, &response)), transportFailure(STATUS_BAD_VALUE));
    EXPECT_EQ(response, Bytes{5});
    EXPECT_EQ(ABinderHost_callCount("AParcel_writeStatusHeader"), 0u);
}

}  // namespace
}  // namespace nfc_test
