// Default implementations: installing them, and the proxies falling back on them. A
// binary of its own, since an installed default cannot be removed again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfc_test_support.h"
#include "proxy_cases.h"

namespace nfc_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Defaults that record their calls, set every out-parameter to the table's "from
// default" value and answer serviceError(kDefaultError).
class RecordingNfcDefault : public IOvNfcDefault {
public:
    // Records the call, fills the result and still returns an error. A test can then see both that
    // the default's status reached the caller and that its result did.
    ndk::OwnedAStatus halNfcCtl(int32_t command, const Bytes& request, Bytes* response) override {
        record.add("halNfcCtl(" + std::to_string(command) + "," + hex(request) + ")");
        *response = {0xdd};
        return failWith(kDefaultError);
    }
    // Records just whether a callback came, as the object has no text form to compare.
    ndk::OwnedAStatus registerCallback(
            const std::shared_ptr<IOvNfcClientCallback>& callback) override {
        record.add(callback == nullptr ? "registerCallback(null)" : "registerCallback(callback)");
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus unregisterCallback() override {
        record.add("unregisterCallback()");
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus getVendorProp(const std::string& key, std::string* value) override {
        record.add("getVendorProp(" + key + ")");
        *value = "from default";
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus setVendorProp(const std::string& key, const std::string& value,
                                    bool* stored) override {
        record.add("setVendorProp(" + key + "," + value + ")");
        *stored = true;
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus getNfcChipCapability(const std::string& query,
                                           std::string* capability) override {
        record.add("getNfcChipCapability(" + query + ")");
        *capability = "from default";
        return failWith(kDefaultError);
    }
    // 42 differs from the 1 of the real stubs and the 2 of the scripted peer below, so the value
    // alone shows who answered.
    ndk::OwnedAStatus getInterfaceVersion(int32_t* out) override {
        record.add("getInterfaceVersion()");
        *out = 42;
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus getInterfaceHash(std::string* out) override {
        record.add("getInterfaceHash()");
        *out = "from default";
        return failWith(kDefaultError);
    }
    CallRecord record;
};

// The same scheme for the callback interface. Enum arguments are recorded as numbers, so
// expectations list values such as "sendEvent(7,6)".
class RecordingCallbackDefault : public IOvNfcClientCallbackDefault {
public:
    ndk::OwnedAStatus sendData(const Bytes& data) override {
        record.add("sendData(" + hex(data) + ")");
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override {
        record.add("sendEvent(" + std::to_string(static_cast<int32_t>(event)) + "," +
                   std::to_string(static_cast<int32_t>(status)) + ")");
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus OvFetchSystemProp(const Bytes& request, Bytes* response) override {
        record.add("OvFetchSystemProp(" + hex(request) + ")");
        *response = {0xdd};
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus getInterfaceVersion(int32_t* out) override {
        record.add("getInterfaceVersion()");
        *out = 42;
        return failWith(kDefaultError);
    }
    ndk::OwnedAStatus getInterfaceHash(std::string* out) override {
        record.add("getInterfaceHash()");
        *out = "from default";
        return failWith(kDefaultError);
    }
    CallRecord record;
};

// Installs fresh recording defaults for both interfaces before each test.
class DefaultInstalledTest : public PlatformTest {
protected:
    // GoogleTest builds a new fixture for each test, so the records start empty. Installing here
    // replaces whatever the previous test left in the process-wide slots. If an install is
    // refused, the fatal assertion keeps the test body from running.
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(IOvNfc::setDefaultImpl(nfcDefault));
        ASSERT_TRUE(IOvNfcClientCallback::setDefaultImpl(callbackDefault));
    }

    // Lists the service default's calls first, then the callback default's. The order holds within
    // each interface but says nothing about how calls to the two were interleaved.
    std::vector<std::string> defaultCalls() const {
        std::vector<std::string> calls = nfcDefault->record.calls();
        for (std::string& call : callbackDefault->record.calls()) calls.push_back(call);
        return calls;
    }

    // The fixture keeps its own reference beside the one in the interface's slot. Tests use it to
    // read the records, and the replacement test counts on exactly these two owners.
    std::shared_ptr<RecordingNfcDefault> nfcDefault =
            ndk::SharedRefBase::newShared<RecordingNfcDefault>();
    std::shared_ptr<RecordingCallbackDefault> callbackDefault =
            ndk::SharedRefBase::newShared<RecordingCallbackDefault>();
};

class DefaultOutcomeTest : public DefaultInstalledTest,
                           public ::testing::WithParamInterface<ProxyRow> {};

// Runs one table row with the defaults in place. The record count then separates the two paths:
// one call when the peer does not know the transaction, and zero for every other answer, including
// other failures.
TEST_P(DefaultOutcomeTest, WithDefault) {
    runOutcome(GetParam().method, GetParam().outcome.answer, /*defaultInstalled=*/true);
    // Only a peer that does not know the transaction sends the call to the default.
    EXPECT_EQ(defaultCalls().size(),
              GetParam().outcome.answer == PeerAnswer::kUnknownTransaction ? 1u : 0u);
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores,
// so rowName must keep to that for each row added to the table.
INSTANTIATE_TEST_SUITE_P(Table, DefaultOutcomeTest, ::testing::ValuesIn(proxyRows()),
                         [](const auto& info) { return rowName(info.param); });

// Refuses each transaction before writing anything to the reply, which is what sends a proxy to
// its installed default.
ScriptedPeer::Answer unknownToAll() {
    return [](transaction_code_t, const AParcel*, AParcel*) { return STATUS_UNKNOWN_TRANSACTION; };
}

// Calls go through proxies whose peers know nothing, so what the defaults record is what the
// proxies handed on. The statuses are ignored because this test is about arguments.
TEST_F(DefaultInstalledTest, TheDefaultGetsTheCallersArguments) {
    ScriptedPeer service(IOvNfc::descriptor, unknownToAll());
    ScriptedPeer client(IOvNfcClientCallback::descriptor, unknownToAll());
    std::shared_ptr<IOvNfc> nfc = IOvNfc::fromBinder(service.remote());
    std::shared_ptr<IOvNfcClientCallback> callback =
            IOvNfcClientCallback::fromBinder(client.remote());
    // Must not be null, or the default would record "registerCallback(null)".
    auto registered = ndk::SharedRefBase::newShared<FakeClientCallback>();
    Bytes bytes;
    std::string text;
    bool flag = false;
    nfc->halNfcCtl(-3, {1, 2}, &bytes);
    nfc->registerCallback(registered);
    nfc->getVendorProp("a", &text);
    nfc->setVendorProp("b", "c", &flag);
    nfc->getNfcChipCapability("d", &text);
    callback->sendData({3});
    callback->sendEvent(NfcEvent::HCI_NETWORK_RESET, NfcStatus::SEMANTIC_ERROR);
    callback->OvFetchSystemProp({4}, &bytes);
    // The service calls were made before the callback calls, so the joined list matches the order
    // of the calls above. Mixing the two interfaces would break that match.
    EXPECT_THAT(defaultCalls(),
                ElementsAre("halNfcCtl(-3,[01 02])", "registerCallback(callback)",
                            "getVendorProp(a)", "setVendorProp(b,c)", "getNfcChipCapability(d)",
                            "sendData([03])", "sendEvent(7,6)", "OvFetchSystemProp([04])"));
}

// The peer first knows nothing and then learns both queries, while the proxy stays the same. Had
// the proxy kept a default's answer, the second half would still see 42 and "from default".
TEST_F(DefaultInstalledTest, AFallbackNeverFillsTheCaches) {
    bool known = false;
    // The flag is captured by reference, so setting it later changes how this same peer answers.
    ScriptedPeer peer(
            IOvNfc::descriptor,
            [&](transaction_code_t code, const AParcel*, AParcel* reply) -> binder_status_t {
                if (!known) return STATUS_UNKNOWN_TRANSACTION;
                ndk::OwnedAStatus ok(AStatus_newOk());
                // The status header has to precede the value, because the proxy reads the reply in
                // that order.
                AParcel_writeStatusHeader(reply, ok.rawHandle());
                if (code == kVersionCode) return AParcel_writeInt32(reply, 2);
                // This test sends just the two meta queries, so any code other than the version's
                // is the hash query. The 6 is the length of "remote".
                return AParcel_writeString(reply, "remote", 6);
            });
    std::shared_ptr<IOvNfc> proxy = IOvNfc::fromBinder(peer.remote());
    int32_t version = 0;
    std::string hash;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(partsOf(proxy->getInterfaceVersion(&version)), serviceError(kDefaultError));
        EXPECT_EQ(partsOf(proxy->getInterfaceHash(&hash)), serviceError(kDefaultError));
        EXPECT_EQ(version, 42);
        EXPECT_EQ(hash, "from default");
    }
    known = true;
    // The first pass asks the peer and fills the caches; the second is answered from them without
    // a transaction.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(partsOf(proxy->getInterfaceVersion(&version)), okStatus());
        EXPECT_EQ(partsOf(proxy->getInterfaceHash(&hash)), okStatus());
        EXPECT_EQ(version, 2);
        EXPECT_EQ(hash, "remote");
    }
    // Two fallbacks each, then one real query each.
    EXPECT_EQ(peer.transactions(), 6);
    // Two queries in each of two passes reached the default. The peer saw those four and two more
    // after it learned the queries; without caching it would have seen 8, and with cached
    // fallbacks 2.
    EXPECT_EQ(defaultCalls().size(), 4u);
}

// Replaces the recording default with the plain one, whose methods report an unknown transaction
// and leave results alone. The caller sees the same status as if the peer's refusal had been
// passed on directly.
TEST_F(DefaultInstalledTest, ThePlainDefaultClassAnswersUnknownTransactionThroughAProxy) {
    ASSERT_TRUE(IOvNfc::setDefaultImpl(ndk::SharedRefBase::newShared<IOvNfcDefault>()));
    // A service that predates getNfcChipCapability and knows everything else.
    ScriptedPeer peer(
            IOvNfc::descriptor,
            [](transaction_code_t code, const AParcel*, AParcel* reply) -> binder_status_t {
                // The code of getNfcChipCapability, the sixth method of the interface.
                if (code == 6) return STATUS_UNKNOWN_TRANSACTION;
                ndk::OwnedAStatus ok(AStatus_newOk());
                AParcel_writeStatusHeader(reply, ok.rawHandle());
                // Every other code gets a string result, so this peer suits string-returning
                // methods such as getVendorProp. A method that reads another type would misread
                // the reply.
                return AParcel_writeString(reply, "known", 5);
            });
    std::shared_ptr<IOvNfc> proxy = IOvNfc::fromBinder(peer.remote());
    // A starting value that neither the peer nor the default produces, so finding it afterwards
    // proves that nothing wrote to it.
    std::string capability = "kept";
    std::string value;
    EXPECT_EQ(partsOf(proxy->getNfcChipCapability("q", &capability)),
              transportFailure(STATUS_UNKNOWN_TRANSACTION));
    EXPECT_EQ(capability, "kept");
    // The fallback is decided call by call: after one unknown method, the same proxy still takes a
    // known one's answer from the peer.
    EXPECT_EQ(partsOf(proxy->getVendorProp("k", &value)), okStatus());
    EXPECT_EQ(value, "known");
}

// Passing null reports false and leaves the slot as it was, so it cannot be used to uninstall a
// default. The comparisons are of pointers, which shows that the very same objects remain.
TEST_F(DefaultInstalledTest, AnEmptyDefaultIsRefusedAndTheInstalledOneStays) {
    EXPECT_FALSE(IOvNfc::setDefaultImpl(nullptr));
    EXPECT_FALSE(IOvNfcClientCallback::setDefaultImpl(nullptr));
    EXPECT_EQ(IOvNfc::getDefaultImpl(), nfcDefault);
    EXPECT_EQ(IOvNfcClientCallback::getDefaultImpl(), callbackDefault);
}

TEST_F(DefaultInstalledTest, ANewDefaultReplacesTheOldOne) {
    auto replacement = ndk::SharedRefBase::newShared<RecordingNfcDefault>();
    auto callbackReplacement = ndk::SharedRefBase::newShared<RecordingCallbackDefault>();
    // One owner is the fixture and the other is the slot filled in SetUp.
    EXPECT_EQ(nfcDefault.use_count(), 2);
    EXPECT_TRUE(IOvNfc::setDefaultImpl(replacement));
    EXPECT_TRUE(IOvNfcClientCallback::setDefaultImpl(callbackReplacement));
    // The returned pointer is a temporary that is gone after this statement, so it does not
    // disturb the counts below.
    EXPECT_EQ(IOvNfc::getDefaultImpl(), replacement);
    EXPECT_EQ(IOvNfcClientCallback::getDefaultImpl(), callbackReplacement);
    // The slots no longer hold the old ones.
    EXPECT_EQ(nfcDefault.use_count(), 1);
    EXPECT_EQ(callbackDefault.use_count(), 1);
}

}  // namespace
}  // namespace nfc_test
