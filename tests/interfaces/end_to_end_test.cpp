// Every method of both interfaces, from a real proxy through a remote view to a real
// stub and back; the callback travels in registerCallback and is called by the service.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfc_test_support.h"

namespace nfc_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives each test a fresh service, client and proxy. Tests set the answers and read the recorded
// calls directly on the service and client objects, while the calls under test go through a proxy.
class EndToEndTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        service = ndk::SharedRefBase::newShared<FakeNfcService>();
        client = ndk::SharedRefBase::newShared<FakeClientCallback>();
        proxy = IOvNfc::fromBinder(remoteView(service->asBinder()));
        ASSERT_NE(proxy, nullptr);
    }
    // The fixture's members would otherwise live until its destructor, which runs after TearDown.
    // Releasing them here means the base class finishes with these references already gone.
    void TearDown() override {
        proxy.reset();
        client.reset();
        service.reset();
        PlatformTest::TearDown();
    }

    std::shared_ptr<FakeNfcService> service;
    std::shared_ptr<FakeClientCallback> client;
    std::shared_ptr<IOvNfc> proxy;
};

TEST_F(EndToEndTest, TheProxyIsARemoteViewOfTheService) {
    // The proxy and the service have different static types, so both are turned into plain
    // addresses to be compared.
    EXPECT_NE(static_cast<void*>(proxy.get()), static_cast<void*>(service.get()));
    EXPECT_TRUE(proxy->isRemote());
    EXPECT_TRUE(AIBinder_isRemote(proxy->asBinder().rawHandle()));
}

TEST_F(EndToEndTest, HalNfcCtl) {
    service->halResponse = {0x6a, 0x82};
    // Starts longer than the answer, so leftover or appended bytes would show: the result must be
    // exactly the two bytes sent.
    Bytes response = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(partsOf(proxy->halNfcCtl(0x20, {0x00, 0xa4, 0x04}, &response)), okStatus());
    EXPECT_EQ(response, (Bytes{0x6a, 0x82}));

    // Empty in both directions. The variable still holds the two bytes from before, so it must be
    // cleared and not merely left alone.
    service->halResponse = {};
    EXPECT_EQ(partsOf(proxy->halNfcCtl(-1, {}, &response)), okStatus());
    EXPECT_EQ(response, Bytes{});

    // Commands are recorded in decimal and bytes in hexadecimal, so 0x20 appears as 32.
    EXPECT_THAT(service->calls(), ElementsAre("halNfcCtl(32,[00 a4 04])", "halNfcCtl(-1,[])"));
}

TEST_F(EndToEndTest, VendorPropertiesAndCapability) {
    service->vendorValue = "nxp";
    service->capability = "ISO-DEP;NFC-F";
    service->touchStored = true;
    service->setStoredTo = true;
    std::string value;
    std::string capability;
    // Starts as the opposite of what the service stores, so the true seen later must have come
    // across.
    bool stored = false;
    EXPECT_EQ(partsOf(proxy->getVendorProp("vendor.chip", &value)), okStatus());
    EXPECT_EQ(partsOf(proxy->setVendorProp("vendor.mode", "reader", &stored)), okStatus());
    // An empty query is a valid argument and arrives as an empty string, recorded with nothing
    // between the brackets.
    EXPECT_EQ(partsOf(proxy->getNfcChipCapability("", &capability)), okStatus());
    EXPECT_EQ(value, "nxp");
    EXPECT_TRUE(stored);
    EXPECT_EQ(capability, "ISO-DEP;NFC-F");
    EXPECT_THAT(service->calls(),
                ElementsAre("getVendorProp(vendor.chip)", "setVendorProp(vendor.mode,reader)",
                            "getNfcChipCapability()"));
}

TEST_F(EndToEndTest, ARemoteFailureComesBackAsSentAndLeavesResultsAlone) {
    // A function and not a stored status, because an owned status can be moved but not copied and
    // each call needs one of its own.
    service->status = [] { return failWith(-17); };
    service->vendorValue = "must not arrive";
    service->touchStored = true;
    service->setStoredTo = false;
    std::string value = "before";
    // Starts as the opposite of what the service would store, so a result that leaked through
    // beside the error would be noticed.
    bool stored = true;
    EXPECT_EQ(partsOf(proxy->getVendorProp("k", &value)), serviceError(-17));
    EXPECT_EQ(partsOf(proxy->setVendorProp("k", "v", &stored)), serviceError(-17));
    EXPECT_EQ(value, "before");
    EXPECT_TRUE(stored);
}

// The stub answers these two queries itself, which is why the service records no call.
TEST_F(EndToEndTest, MetaQueries) {
    int32_t version = 0;
    std::string hash;
    EXPECT_EQ(partsOf(proxy->getInterfaceVersion(&version)), okStatus());
    EXPECT_EQ(partsOf(proxy->getInterfaceHash(&hash)), okStatus());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, kHash);
    EXPECT_THAT(service->calls(), IsEmpty());
}

// Follows the callback both ways: the client's object goes out through registerCallback, and the
// calls made on what the service received come back to that object.
TEST_F(EndToEndTest, TheRegisteredCallbackIsCalledBackByTheService) {
    EXPECT_EQ(partsOf(proxy->registerCallback(client)), okStatus());
    const std::shared_ptr<IOvNfcClientCallback> callback = service->callback();
    ASSERT_NE(callback, nullptr);
    // The service holds a proxy for the client's object, not the object.
    EXPECT_TRUE(callback->isRemote());

    client->systemProp = {0x31, 0x32};
    Bytes response;
    EXPECT_EQ(partsOf(callback->sendData({0xde, 0xad})), okStatus());
    EXPECT_EQ(partsOf(callback->sendEvent(NfcEvent::RF_FIELD_ON, NfcStatus::RF_TIMEOUT_ERROR)),
              okStatus());
    EXPECT_EQ(partsOf(callback->OvFetchSystemProp({0x01}, &response)), okStatus());
    EXPECT_EQ(response, (Bytes{0x31, 0x32}));

    // From here the client's methods fail, and the code 3 must reach the service side unchanged.
    // The meta queries below still succeed, since they do not pass through those methods.
    client->status = [] { return failWith(3); };
    EXPECT_EQ(partsOf(callback->sendData({})), serviceError(3));

    int32_t version = 0;
    std::string hash;
    EXPECT_EQ(partsOf(callback->getInterfaceVersion(&version)), okStatus());
    EXPECT_EQ(partsOf(callback->getInterfaceHash(&hash)), okStatus());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, kHash);

    // The failed sendData is listed because it did reach the client, while the version and hash
    // queries leave no entry. The numbers 5 and 178 are the values of the two enum arguments.
    EXPECT_THAT(client->calls(), ElementsAre("sendData([de ad])", "sendEvent(5,178)",
                                             "OvFetchSystemProp([01])", "sendData([])"));
    EXPECT_EQ(partsOf(proxy->unregisterCallback()), okStatus());
    EXPECT_THAT(service->calls(),
                ElementsAre("registerCallback(callback)", "unregisterCallback()"));
}

// The weak pointer watches without owning. Once the fixture's reference is dropped, any reference
// still held by the service, the proxy or a leftover parcel would keep the object from expiring.
TEST_F(EndToEndTest, NeitherSideKeepsTheCallbackAfterUnregistering) {
    std::weak_ptr<FakeClientCallback> watched = client;
    EXPECT_EQ(partsOf(proxy->registerCallback(client)), okStatus());
    EXPECT_EQ(partsOf(proxy->unregisterCallback()), okStatus());
    client.reset();
    EXPECT_TRUE(watched.expired());
}

// A null callback is accepted and arrives as null, without an error status. The recorded call
// shows that the request did reach the service.
TEST_F(EndToEndTest, AnEmptyCallbackTravelsAsANullBinder) {
    EXPECT_EQ(partsOf(proxy->registerCallback(nullptr)), okStatus());
    EXPECT_EQ(service->callback(), nullptr);
    EXPECT_THAT(service->calls(), ElementsAre("registerCallback(null)"));
}

TEST_F(EndToEndTest, ADeadServiceGivesDeadObject) {
    const ndk::SpAIBinder remote = proxy->asBinder();
    // Ends the remote view, not the service object, which stays alive in the fixture so that its
    // record can be read. The calls then fail in transport, before any of them reaches the
    // service, and the caller's string is untouched.
    ABinderHost_killRemote(remote.rawHandle());
    std::string value = "before";
    EXPECT_EQ(partsOf(proxy->getVendorProp("k", &value)), transportFailure(STATUS_DEAD_OBJECT));
    EXPECT_EQ(partsOf(proxy->unregisterCallback()), transportFailure(STATUS_DEAD_OBJECT));
    EXPECT_EQ(value, "before");
    EXPECT_THAT(service->calls(), IsEmpty());
}

}  // namespace
}  // namespace nfc_test
