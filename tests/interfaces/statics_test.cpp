// The statics of both interfaces (fromBinder, readFromParcel, writeToParcel), the default
// classes called directly, and what the stubs and proxies answer in their own process.
#include <cstdint>
#include <memory>
#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfc_test_support.h"

namespace nfc_test {
namespace {

using ::testing::IsEmpty;

// What the typed tests need of each interface: its fake stub, its proxy, and a fake
// of the other interface, whose binders it must not accept.
struct NfcSide {
    using Interface = IOvNfc;
    using Fake = FakeNfcService;
    using Proxy = BpOvNfc;
    using OtherFake = FakeClientCallback;
};
struct CallbackSide {
    using Interface = IOvNfcClientCallback;
    using Fake = FakeClientCallback;
    using Proxy = BpOvNfcClientCallback;
    using OtherFake = FakeNfcService;
};

// Typed fixture whose tests run once for each entry of Sides. Inside a test the interface and the
// two parcel helpers need the TestFixture:: prefix, because the test class derives from a
// dependent base that unqualified lookup does not search.
template <typename Side>
class StaticsTest : public PlatformTest {
protected:
    using Interface = typename Side::Interface;

    // A parcel holding one strong binder (null allowed), positioned for reading.
    static ndk::OwnedAParcel parcelWith(AIBinder* binder) {
        ndk::OwnedAParcel parcel(AParcel_create());
        EXPECT_EQ(AParcel_writeStrongBinder(parcel.rawHandle(), binder), STATUS_OK);
        // Writing leaves the position at the end of the data, where the next read would fail, so
        // it goes back to the start before the parcel is handed out.
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        return parcel;
    }
    static ndk::SpAIBinder binderIn(const AParcel* parcel) {
        AParcel_setDataPosition(parcel, 0);
        ndk::SpAIBinder binder;
        EXPECT_EQ(AParcel_readStrongBinder(parcel, binder.outParam()), STATUS_OK);
        return binder;
    }
};
using Sides = ::testing::Types<NfcSide, CallbackSide>;
TYPED_TEST_SUITE(StaticsTest, Sides);

TYPED_TEST(StaticsTest, FromBinderOfAnEmptyBinderIsEmpty) {
    EXPECT_EQ(TestFixture::Interface::fromBinder(ndk::SpAIBinder()), nullptr);
}

TYPED_TEST(StaticsTest, FromBinderOfTheOtherInterfaceIsEmptyLocalOrRemote) {
    auto other = ndk::SharedRefBase::newShared<typename TypeParam::OtherFake>();
    const ndk::SpAIBinder local = other->asBinder();
    // Counted after asBinder(), so references held through the binder are already included. The
    // equal count at the end shows that neither refused lookup left a reference behind.
    const long useCount = other.use_count();
    EXPECT_EQ(TestFixture::Interface::fromBinder(local), nullptr);
    EXPECT_EQ(TestFixture::Interface::fromBinder(remoteView(local)), nullptr);
    EXPECT_EQ(other.use_count(), useCount);
}

TYPED_TEST(StaticsTest, FromBinderOfALocalBinderIsTheObjectItself) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    const ndk::SpAIBinder binder = fake->asBinder();
    const long useCount = fake.use_count();
    std::shared_ptr<typename TestFixture::Interface> found =
            TestFixture::Interface::fromBinder(binder);
    // The pointers have different static types, so they are compared as plain addresses. This
    // relies on the interface base lying at the start of the fake object.
    EXPECT_EQ(static_cast<void*>(found.get()), static_cast<void*>(fake.get()));
    // One more than before: the reference in `found`. A proxy wrapped round the same binder would
    // leave the count of `fake` as it was.
    EXPECT_EQ(fake.use_count(), useCount + 1);
    EXPECT_FALSE(found->isRemote());
}

TYPED_TEST(StaticsTest, EachFromBinderOfARemoteBinderMakesANewProxy) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    const ndk::SpAIBinder remote = remoteView(fake->asBinder());
    auto first = TestFixture::Interface::fromBinder(remote);
    auto second = TestFixture::Interface::fromBinder(remote);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Nothing is cached for a remote binder: two lookups give two proxy objects, though both wrap
    // the same handle, as the next lines check. Callers therefore cannot compare proxies to tell
    // whether two references mean the same peer; they have to compare binders.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->asBinder().rawHandle(), remote.rawHandle());
    EXPECT_EQ(second->asBinder().rawHandle(), remote.rawHandle());
    EXPECT_TRUE(first->isRemote());
}

TYPED_TEST(StaticsTest, ReadFromParcelOfAFailedReadKeepsThePreviousObject) {
    auto previous = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    std::shared_ptr<typename TestFixture::Interface> instance = previous;
    ndk::OwnedAParcel empty(AParcel_create());
    // Nothing was written to the parcel, so the binder read fails and its status is passed on,
    // with the old reference left in place. The expected code comes from a function because it is
    // the platform's own.
    EXPECT_EQ(TestFixture::Interface::readFromParcel(empty.rawHandle(), &instance),
              readPastEndCode());
    EXPECT_EQ(instance, previous);
}

TYPED_TEST(StaticsTest, ReadFromParcelOfANullBinderEmptiesTheReference) {
    auto previous = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    std::weak_ptr<typename TypeParam::Fake> watched = previous;
    // The move leaves `instance` with the one strong reference to the fake, and no binder was made
    // of it. So the weak pointer expires exactly when readFromParcel lets go of the old object.
    std::shared_ptr<typename TestFixture::Interface> instance = std::move(previous);
    ndk::OwnedAParcel parcel = TestFixture::parcelWith(nullptr);
    EXPECT_EQ(TestFixture::Interface::readFromParcel(parcel.rawHandle(), &instance), STATUS_OK);
    EXPECT_EQ(instance, nullptr);
    EXPECT_TRUE(watched.expired());
}

TYPED_TEST(StaticsTest, ReadFromParcelOfABinderOfTheOtherInterfaceIsEmptyAndOk) {
    auto other = ndk::SharedRefBase::newShared<typename TypeParam::OtherFake>();
    auto previous = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    std::shared_ptr<typename TestFixture::Interface> instance = previous;
    ndk::OwnedAParcel parcel = TestFixture::parcelWith(other->asBinder().rawHandle());
    // A binder of the wrong class is not an error on this path: the read itself succeeded, so the
    // status is OK and the old reference is replaced by null. Callers must test the reference, not
    // just the status.
    EXPECT_EQ(TestFixture::Interface::readFromParcel(parcel.rawHandle(), &instance), STATUS_OK);
    EXPECT_EQ(instance, nullptr);
}

TYPED_TEST(StaticsTest, ReadFromParcelOfALocalBinderIsTheObject) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    std::shared_ptr<typename TestFixture::Interface> instance;
    ndk::OwnedAParcel parcel = TestFixture::parcelWith(fake->asBinder().rawHandle());
    EXPECT_EQ(TestFixture::Interface::readFromParcel(parcel.rawHandle(), &instance), STATUS_OK);
    EXPECT_EQ(static_cast<void*>(instance.get()), static_cast<void*>(fake.get()));
}

TYPED_TEST(StaticsTest, WriteToParcelWritesTheObjectsBinderOrNull) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    const ndk::SpAIBinder binder = fake->asBinder();
    const std::shared_ptr<typename TestFixture::Interface> remoteProxy =
            TestFixture::Interface::fromBinder(remoteView(binder));
    struct Row {
        const char* name;
        std::shared_ptr<typename TestFixture::Interface> instance;
        AIBinder* expected;
    };
    // For the empty reference a null binder is written rather than nothing, so a reader still
    // finds a field at that position.
    const Row rows[] = {
            {"empty reference", nullptr, nullptr},
            {"stub", fake, binder.rawHandle()},
            {"proxy", remoteProxy, remoteProxy->asBinder().rawHandle()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new parcel for each row, because binderIn reads from the start and would otherwise see
        // an earlier row's binder.
        ndk::OwnedAParcel parcel(AParcel_create());
        EXPECT_EQ(TestFixture::Interface::writeToParcel(parcel.rawHandle(), row.instance),
                  STATUS_OK);
        EXPECT_EQ(TestFixture::binderIn(parcel.rawHandle()).rawHandle(), row.expected);
    }
}

TYPED_TEST(StaticsTest, WriteToParcelPassesARefusedWriteOn) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    ndk::OwnedAParcel parcel(AParcel_create());
    // Skip 0 makes the very next strong binder write fail, which is the one inside writeToParcel.
    // Its code has to come back as it is, not mapped to some general error.
    ABinderHost_failCall("AParcel_writeStrongBinder", 0, STATUS_NO_MEMORY);
    EXPECT_EQ(TestFixture::Interface::writeToParcel(parcel.rawHandle(), fake), STATUS_NO_MEMORY);
}

TYPED_TEST(StaticsTest, AStubMakesOneMarkedBinderWhileItLives) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    const ndk::SpAIBinder first = fake->asBinder();
    // `first` is still held here, so the stub must hand out the living binder again. A second
    // AIBinder_new would give one object two identities, and peers could not compare its binders.
    const ndk::SpAIBinder second = fake->asBinder();
    EXPECT_EQ(first.rawHandle(), second.rawHandle());
    EXPECT_EQ(ABinderHost_callCount("AIBinder_new"), 1u);
    EXPECT_EQ(ABinderHost_callCount("AIBinder_markVintfStability"), 1u);
    EXPECT_EQ(ABinderHost_nullCallCount("AIBinder_markVintfStability"), 0u);
    EXPECT_STREQ(AIBinder_Class_getDescriptor(AIBinder_getClass(first.rawHandle())),
                 TestFixture::Interface::descriptor);
}

TYPED_TEST(StaticsTest, AStubAnswersTheMetaOperationsInItsOwnProcess) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    int32_t version = 0;
    std::string hash;
    EXPECT_EQ(partsOf(fake->getInterfaceVersion(&version)), okStatus());
    EXPECT_EQ(partsOf(fake->getInterfaceHash(&hash)), okStatus());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, kHash);
    EXPECT_EQ(TestFixture::Interface::version, 1);
    EXPECT_EQ(TestFixture::Interface::hash, kHash);
    EXPECT_FALSE(fake->isRemote());
}

TYPED_TEST(StaticsTest, AProxyAnswersShellCommandsWithoutSending) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    auto proxy = TestFixture::Interface::fromBinder(remoteView(fake->asBinder()));
    // Making the proxy may have used platform calls; counting restarts here so that the zero below
    // speaks of the shell command alone.
    ABinderHost_resetCallCounts();
    EXPECT_EQ(proxy->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
    EXPECT_EQ(ABinderHost_callCount("AIBinder_transact"), 0u);
}

TEST(DescriptorsTest, AreTheInterfaceTokens) {
    // Both ends compare this string, so a change to it would make an old and a new build refuse
    // each other.
    EXPECT_STREQ(IOvNfc::descriptor, "vendor.orvek.hardware.nfc.IOvNfc");
    EXPECT_STREQ(IOvNfcClientCallback::descriptor,
                 "vendor.orvek.hardware.nfc.IOvNfcClientCallback");
    // Two instances with the same digits.
    EXPECT_NE(&IOvNfc::hash, &IOvNfcClientCallback::hash);
}

// ---------------------------------------------------------------------------------------
// The default classes, called directly
// ---------------------------------------------------------------------------------------

class DefaultClassesTest : public PlatformTest {};

TEST_F(DefaultClassesTest, IOvNfcDefaultAnswersUnknownTransactionAndTouchesNothing) {
    auto fallback = ndk::SharedRefBase::newShared<IOvNfcDefault>();
    // The out-parameters begin with non-empty, non-false values, so a default that cleared them,
    // as well as one that filled them, would fail the checks at the end.
    Bytes bytes = {7};
    std::string text = "kept";
    bool flag = true;
    const auto unknown = transportFailure(STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(partsOf(fallback->halNfcCtl(1, {2}, &bytes)), unknown);
    EXPECT_EQ(partsOf(fallback->registerCallback(nullptr)), unknown);
    EXPECT_EQ(partsOf(fallback->unregisterCallback()), unknown);
    EXPECT_EQ(partsOf(fallback->getVendorProp("k", &text)), unknown);
    EXPECT_EQ(partsOf(fallback->setVendorProp("k", "v", &flag)), unknown);
    EXPECT_EQ(partsOf(fallback->getNfcChipCapability("q", &text)), unknown);
    EXPECT_EQ(bytes, Bytes{7});
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(flag);
}

TEST_F(DefaultClassesTest, IOvNfcClientCallbackDefaultAnswersUnknownTransaction) {
    auto fallback = ndk::SharedRefBase::newShared<IOvNfcClientCallbackDefault>();
    Bytes bytes = {7};
    const auto unknown = transportFailure(STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(partsOf(fallback->sendData({1})), unknown);
    EXPECT_EQ(partsOf(fallback->sendEvent(NfcEvent::CONTROLLER_ERROR, NfcStatus::FAILED)), unknown);
    EXPECT_EQ(partsOf(fallback->OvFetchSystemProp({1}, &bytes)), unknown);
    EXPECT_EQ(bytes, Bytes{7});
}

template <typename Default>
class DefaultMetaTest : public PlatformTest {};
using Defaults = ::testing::Types<IOvNfcDefault, IOvNfcClientCallbackDefault>;
TYPED_TEST_SUITE(DefaultMetaTest, Defaults);

TYPED_TEST(DefaultMetaTest, VersionZeroEmptyHashAndNoBinder) {
    auto fallback = ndk::SharedRefBase::newShared<TypeParam>();
    // Both start with values the default does not give, so version 0 must have been written by the
    // call. 0 also sets a default apart from a stub, which answers 1.
    int32_t version = -7;
    std::string hash = "sentinel";
    EXPECT_EQ(partsOf(fallback->getInterfaceVersion(&version)), okStatus());
    EXPECT_EQ(partsOf(fallback->getInterfaceHash(&hash)), okStatus());
    EXPECT_EQ(version, 0);
    EXPECT_EQ(hash, "");
    // A default object has no binder at all, unlike a stub, which makes one on request. Callers
    // must expect null here, and the next test shows what this does to writing.
    EXPECT_EQ(fallback->asBinder().rawHandle(), nullptr);
    EXPECT_FALSE(fallback->isRemote());
}

TYPED_TEST(DefaultMetaTest, IsWrittenAsANullBinder) {
    auto fallback = ndk::SharedRefBase::newShared<TypeParam>();
    ndk::OwnedAParcel parcel(AParcel_create());
    // The reference itself is not null, but its asBinder() is, and that is what gets written. The
    // receiver then cannot tell a default object from an empty reference.
    EXPECT_EQ(TypeParam::writeToParcel(parcel.rawHandle(), fallback), STATUS_OK);
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    ndk::SpAIBinder binder;
    EXPECT_EQ(AParcel_readStrongBinder(parcel.rawHandle(), binder.outParam()), STATUS_OK);
    EXPECT_EQ(binder.rawHandle(), nullptr);
}

}  // namespace
}  // namespace nfc_test
