// The wire contract of both interfaces as a remote caller sees it: requests crafted and
// replies read with the raw platform calls, through remote views of real stubs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfc_test_support.h"

namespace nfc_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writers of request fields.
void writeInt32(AParcel* parcel, int32_t value) {
    ASSERT_EQ(AParcel_writeInt32(parcel, value), STATUS_OK);
}
void writeBytes(AParcel* parcel, const Bytes& bytes) {
    // The platform call takes int8_t elements; the cast changes how the bytes are viewed, not
    // their bits. An empty vector is sent with count 0, which arrives as an empty array and not as
    // a null one.
    ASSERT_EQ(AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(bytes.data()),
                                     static_cast<int32_t>(bytes.size())),
              STATUS_OK);
}
void writeNullBytes(AParcel* parcel) {
    // Count -1 marks a null array, which on the wire differs from an empty one with count 0. The
    // interfaces' byte arrays are not nullable, so a handler must refuse this.
    ASSERT_EQ(AParcel_writeByteArray(parcel, nullptr, -1), STATUS_OK);
}
void writeString(AParcel* parcel, const std::string& text) {
    ASSERT_EQ(AParcel_writeString(parcel, text.data(), static_cast<int32_t>(text.size())),
              STATUS_OK);
}
void writeNullString(AParcel* parcel) {
    ASSERT_EQ(AParcel_writeString(parcel, nullptr, -1), STATUS_OK);
}

// One request to a fake and what must come of it. `expectedResult` is a function
// because some codes are the platform's own, measured at run time.
template <typename Fake>
struct HandlerCase {
    const char* name;
    transaction_code_t code;
    // Writes the arguments in the order the handler reads them. The parcel does not label its
    // fields, so order and type are the whole agreement.
    std::function<void(AParcel*)> writeRequest;
    std::function<void(Fake&)> arrange;
    std::function<binder_status_t()> expectedResult;
    // What the fake must have recorded. Empty when the request has to be refused before the method
    // is called.
    std::vector<std::string> expectedCalls;
    // Checks the reply; null when there must be none (a failed transaction brings none
    // back across the remote view, whatever the handler had written).
    std::function<void(const AParcel*)> checkReply;
    // A platform call of the handler made to fail, if any: after `skip` calls.
    const char* failing = nullptr;
    // Writes made while building the request count as well. With AParcel_writeString and skip 1,
    // the key of getVendorProp is the first call and passes; the handler's result write is the
    // second and fails. With skip 0 the request's own write would fail instead.
    uint32_t skip = 0;
};

binder_status_t okResult() { return STATUS_OK; }

// Runs the cases one after another, each on its own fake, so recorded calls and arranged results
// do not carry over. A missing reply ends the whole run, since ASSERT_NE returns from this
// function; the EXPECT checks let later cases go on.
template <typename Fake>
void runCases(const std::vector<HandlerCase<Fake>>& cases) {
    for (const HandlerCase<Fake>& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Fake> fake = ndk::SharedRefBase::newShared<Fake>();
        if (c.arrange) c.arrange(*fake);
        const ndk::SpAIBinder local = fake->asBinder();
        const ndk::SpAIBinder remote = remoteView(local);
        // Taken with both binders already made, so the references that come with them are in the
        // count and a later difference points to the handler.
        const long useCountBefore = fake.use_count();
        // Armed last, so that no platform call of the set-up uses the failure up.
        if (c.failing != nullptr) ABinderHost_failCall(c.failing, c.skip, STATUS_NO_MEMORY);
        const RawReply outcome =
                rawTransact(remote, AIBinder_getClass(local.rawHandle()), c.code, c.writeRequest);
        // Cleared before the checks, so that a failure that was never used cannot hit a later
        // case.
        ABinderHost_clearFailures();

        EXPECT_EQ(outcome.result, c.expectedResult());
        EXPECT_EQ(fake->calls(), c.expectedCalls);
        if (c.checkReply) {
            ASSERT_NE(outcome.reply.rawHandle(), nullptr);
            c.checkReply(outcome.reply.rawHandle());
            // The checks have read on from the header, so the position now stands after the last
            // expected field. A result sent behind an error header would show up here.
            EXPECT_TRUE(atEnd(outcome.reply.rawHandle())) << "more in the reply than expected";
        } else {
            EXPECT_TRUE(outcome.empty());
        }
        // The handler kept no reference of its own to the object.
        EXPECT_EQ(fake.use_count(), useCountBefore);
    }
}

// Builds the reply check for a successful call. The header must be read first because the result
// lies behind it; `rest` then reads the result. With no `rest` the position stays after the
// header, and the end check in runCases proves that nothing follows. `rest` is captured by value
// because the check runs after this function has returned.
auto headerThen(std::function<void(const AParcel*)> rest = nullptr) {
    return [rest](const AParcel* reply) {
        EXPECT_EQ(readStatusHeader(reply), okStatus());
        if (rest) rest(reply);
    };
}

// For a method that returned an error. The transaction itself still succeeds with STATUS_OK; the
// error travels in the header. No field is read after it, so the end check in runCases fails if a
// result was sent too.
auto failingHeader(int32_t serviceSpecific) {
    return [serviceSpecific](const AParcel* reply) {
        EXPECT_EQ(readStatusHeader(reply), serviceError(serviceSpecific));
    };
}

void failWith5(FakeNfcService& fake) {
    // `status` holds a function, since an ndk status object can be moved but not copied; this one
    // makes a new status whenever it is called.
    fake.status = [] { return failWith(5); };
}

class WireTest : public PlatformTest {};

TEST_F(WireTest, IOvNfcRequestsAndReplies) {
    const std::vector<HandlerCase<FakeNfcService>> cases = {
            {"halNfcCtl reads the int32, then the bytes, and answers the result",
             1,
             [](AParcel* p) {
                 // The fake records its arguments as text: 7 and then 1, 2, 3 must come out as
                 // halNfcCtl(7,[01 02 03]), so a handler that dropped or changed a byte would
                 // fail.
                 writeInt32(p, 7);
                 writeBytes(p, {1, 2, 3});
             },
             [](FakeNfcService& f) {
                 f.halResponse = {9, 8};
             },
             okResult,
             {"halNfcCtl(7,[01 02 03])"},
             headerThen([](const AParcel* r) {
                 // The extra parentheses are needed: the preprocessor does not treat braces as
                 // grouping, so the comma in {9, 8} would split the macro's argument.
                 EXPECT_EQ(readBytes(r), (Bytes{9, 8}));
             })},
            {"halNfcCtl with empty arrays both ways",
             1,
             [](AParcel* p) {
                 writeInt32(p, -1);
                 writeBytes(p, {});
             },
             [](FakeNfcService& f) { f.halResponse = {}; },
             okResult,
             {"halNfcCtl(-1,[])"},
             headerThen([](const AParcel* r) { EXPECT_EQ(readBytes(r), Bytes{}); })},
            {"halNfcCtl short by its byte array",
             1,
             [](AParcel* p) { writeInt32(p, 7); },
             nullptr,
             readPastEndCode,
             {},
             nullptr},
            {"halNfcCtl with a null byte array",
             1,
             [](AParcel* p) {
                 // The int32 is good, so the refusal comes from the second field. The arguments
                 // are all read before the method is called, so one bad field means no call at
                 // all, and no reply.
                 writeInt32(p, 7);
                 writeNullBytes(p);
             },
             nullptr,
             refusedAllocationCode,
             {},
             nullptr},
            {"halNfcCtl failing: the header alone, whatever the result holds",
             1,
             [](AParcel* p) {
                 writeInt32(p, 7);
                 writeBytes(p, {1});
             },
             failWith5,
             okResult,
             {"halNfcCtl(7,[01])"},
             failingHeader(5)},
            {"registerCallback with a null binder calls with an empty reference",
             2,
             [](AParcel* p) { ASSERT_EQ(AParcel_writeStrongBinder(p, nullptr), STATUS_OK); },
             nullptr,
             okResult,
             {"registerCallback(null)"},
             headerThen()},
            {"registerCallback with a binder of another interface",
             2,
             [](AParcel* p) {
                 // `other` goes out of scope with this lambda, but the parcel's strong reference
                 // keeps its binder alive until the handler reads it. The binder is valid but of
                 // the wrong class, so the method gets a null reference and the call still
                 // succeeds.
                 auto other = ndk::SharedRefBase::newShared<FakeNfcService>();
                 ASSERT_EQ(AParcel_writeStrongBinder(p, other->asBinder().rawHandle()), STATUS_OK);
             },
             nullptr,
             okResult,
             {"registerCallback(null)"},
             headerThen()},
            {"registerCallback with a callback binder",
             2,
             [](AParcel* p) {
                 auto callback = ndk::SharedRefBase::newShared<FakeClientCallback>();
                 ASSERT_EQ(AParcel_writeStrongBinder(p, callback->asBinder().rawHandle()),
                           STATUS_OK);
             },
             nullptr,
             okResult,
             {"registerCallback(callback)"},
             headerThen()},
            {"registerCallback short by its binder",
             2,
             [](AParcel*) {},
             nullptr,
             readPastEndCode,
             {},
             nullptr},
            {"registerCallback failing",
             2,
             [](AParcel* p) { ASSERT_EQ(AParcel_writeStrongBinder(p, nullptr), STATUS_OK); },
             failWith5,
             okResult,
             {"registerCallback(null)"},
             failingHeader(5)},
            {"unregisterCallback reads nothing",
             3,
             [](AParcel*) {},
             nullptr,
             okResult,
             {"unregisterCallback()"},
             headerThen()},
            {"getVendorProp answers the value",
             4,
             [](AParcel* p) { writeString(p, "key"); },
             [](FakeNfcService& f) { f.vendorValue = "v1"; },
             okResult,
             {"getVendorProp(key)"},
             headerThen([](const AParcel* r) { EXPECT_EQ(readString(r), "v1"); })},
            {"getVendorProp with an empty key and an empty value",
             4,
             [](AParcel* p) { writeString(p, ""); },
             [](FakeNfcService& f) { f.vendorValue = ""; },
             okResult,
             {"getVendorProp()"},
             headerThen([](const AParcel* r) { EXPECT_EQ(readString(r), ""); })},
            {"getVendorProp with a null string",
             4,
             writeNullString,
             nullptr,
             refusedAllocationCode,
             {},
             nullptr},
            {"getVendorProp failing after setting its result",
             4,
             [](AParcel* p) { writeString(p, "key"); },
             failWith5,
             okResult,
             {"getVendorProp(key)"},
             failingHeader(5)},
            {"setVendorProp reads the key, then the value",
             5,
             [](AParcel* p) {
                 // Both arguments are strings, so a swap would still parse; the recorded text,
                 // (k,v) against (v,k), gives it away.
                 writeString(p, "k");
                 writeString(p, "v");
             },
             [](FakeNfcService& f) {
                 // Both fields together make the fake report true. The next case sets neither and
                 // expects false, so a handler sending a fixed value would fail one of the two.
                 f.touchStored = true;
                 f.setStoredTo = true;
             },
             okResult,
             {"setVendorProp(k,v)"},
             headerThen([](const AParcel* r) { EXPECT_TRUE(readBool(r)); })},
            {"setVendorProp leaving its result untouched sends false",
             5,
             [](AParcel* p) {
                 // The method succeeds without setting its bool. The handler has to start from
                 // false, since an uninitialised variable would send whatever was in memory.
                 writeString(p, "k");
                 writeString(p, "v");
             },
             nullptr,
             okResult,
             {"setVendorProp(k,v)"},
             headerThen([](const AParcel* r) { EXPECT_FALSE(readBool(r)); })},
            {"setVendorProp short by its value",
             5,
             [](AParcel* p) { writeString(p, "k"); },
             nullptr,
             readPastEndCode,
             {},
             nullptr},
            {"setVendorProp failing",
             5,
             [](AParcel* p) {
                 writeString(p, "k");
                 writeString(p, "v");
             },
             failWith5,
             okResult,
             {"setVendorProp(k,v)"},
             failingHeader(5)},
            {"getNfcChipCapability answers the capability",
             6,
             [](AParcel* p) { writeString(p, "nfc-a"); },
             [](FakeNfcService& f) { f.capability = "106kbps"; },
             okResult,
             {"getNfcChipCapability(nfc-a)"},
             headerThen([](const AParcel* r) { EXPECT_EQ(readString(r), "106kbps"); })},
            {"getNfcChipCapability with nothing after the token",
             6,
             [](AParcel*) {},
             nullptr,
             readPastEndCode,
             {},
             nullptr},
            {"a method that hands back no status at all gets nothing sent",
             4,
             [](AParcel* p) { writeString(p, "key"); },
             [](FakeNfcService& f) { f.status = [] { return ndk::OwnedAStatus(); }; },
             [] { return STATUS_UNEXPECTED_NULL; },
             {"getVendorProp(key)"},
             nullptr},
            {"a refused status header write is the result",
             3,
             [](AParcel*) {},
             nullptr,
             [] { return STATUS_NO_MEMORY; },
             {"unregisterCallback()"},
             nullptr,
             "AParcel_writeStatusHeader"},
            {"a refused result write is the result",
             4,
             [](AParcel* p) { writeString(p, "key"); },
             nullptr,
             [] { return STATUS_NO_MEMORY; },
             {"getVendorProp(key)"},
             nullptr,
             "AParcel_writeString",
             1},
    };
    runCases(cases);
}

TEST_F(WireTest, IOvNfcClientCallbackRequestsAndReplies) {
    auto failWith6 = [](FakeClientCallback& f) { f.status = [] { return failWith(6); }; };
    const std::vector<HandlerCase<FakeClientCallback>> cases = {
            {"sendData passes the bytes",
             1,
             [](AParcel* p) {
                 // Both bytes are above 0x7f. They cross the platform call as signed values, 0xca
                 // as -54, and must still be recorded as ca fe.
                 writeBytes(p, {0xca, 0xfe});
             },
             nullptr,
             okResult,
             {"sendData([ca fe])"},
             headerThen()},
            {"sendData with an empty array",
             1,
             [](AParcel* p) { writeBytes(p, {}); },
             nullptr,
             okResult,
             {"sendData([])"},
             headerThen()},
            {"sendData with a null array",
             1,
             writeNullBytes,
             nullptr,
             refusedAllocationCode,
             {},
             nullptr},
            {"sendData failing",
             1,
             [](AParcel* p) { writeBytes(p, {1}); },
             failWith6,
             okResult,
             {"sendData([01])"},
             failingHeader(6)},
            {"sendEvent reads the event first, then the status",
             2,
             [](AParcel* p) {
                 // Both fields are int32, so two distinct values are needed to show the order: a
                 // swapped read would be recorded as sendEvent(7,5).
                 writeInt32(p, 5);
                 writeInt32(p, 7);
             },
             nullptr,
             okResult,
             {"sendEvent(5,7)"},
             headerThen()},
            {"sendEvent passes values no enumerator names",
             2,
             [](AParcel* p) {
                 // The enums travel as plain int32 and are passed on without a range check, so an
                 // implementation must be ready for values outside its enumerators. 0x7fffffff is
                 // recorded as 2147483647, the largest int32.
                 writeInt32(p, -123456);
                 writeInt32(p, 0x7fffffff);
             },
             nullptr,
             okResult,
             {"sendEvent(-123456,2147483647)"},
             headerThen()},
            {"sendEvent short by its status",
             2,
             [](AParcel* p) { writeInt32(p, 5); },
             nullptr,
             readPastEndCode,
             {},
             nullptr},
            {"OvFetchSystemProp answers the bytes",
             3,
             [](AParcel* p) { writeBytes(p, {4}); },
             [](FakeClientCallback& f) {
                 f.systemProp = {7, 7};
             },
             okResult,
             {"OvFetchSystemProp([04])"},
             headerThen([](const AParcel* r) {
                 EXPECT_EQ(readBytes(r), (Bytes{7, 7}));
             })},
            {"OvFetchSystemProp failing: the header alone",
             3,
             [](AParcel* p) { writeBytes(p, {4}); },
             failWith6,
             okResult,
             {"OvFetchSystemProp([04])"},
             failingHeader(6)},
            {"OvFetchSystemProp with a null array",
             3,
             writeNullBytes,
             nullptr,
             refusedAllocationCode,
             {},
             nullptr},
            {"a refused result write is the result",
             3,
             [](AParcel* p) { writeBytes(p, {4}); },
             nullptr,
             [] { return STATUS_NO_MEMORY; },
             {"OvFetchSystemProp([04])"},
             nullptr,
             "AParcel_writeByteArray",
             1},
    };
    runCases(cases);
}

// ---------------------------------------------------------------------------------------
// What both interfaces share
// ---------------------------------------------------------------------------------------

// An implementation that answers the meta-operations itself: remote callers must not see it.
template <typename Fake>
class OverridingMeta : public Fake {
public:
    ndk::OwnedAStatus getInterfaceVersion(int32_t* out) override {
        *out = 99;
        return ok();
    }
    ndk::OwnedAStatus getInterfaceHash(std::string* out) override {
        *out = "overridden";
        return ok();
    }
};

struct NfcSide {
    using Fake = FakeNfcService;
    // The methods use codes 1 to 6, so 0 and 7 lie just outside at either end; the last entry is
    // far beyond them.
    static constexpr transaction_code_t kUnknownCodes[] = {0, 7, 16777213};
};
struct CallbackSide {
    using Fake = FakeClientCallback;
    // This interface's methods end at code 3, so 4 is free here although it is a method of IOvNfc.
    // A list shared by both sides would therefore not do.
    static constexpr transaction_code_t kUnknownCodes[] = {0, 4, 16777213};
};

template <typename Side>
class BothInterfacesWireTest : public PlatformTest {};
using Sides = ::testing::Types<NfcSide, CallbackSide>;
TYPED_TEST_SUITE(BothInterfacesWireTest, Sides);

TYPED_TEST(BothInterfacesWireTest, UnknownCodesGetAnEmptyReplyAndNoCall) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    const ndk::SpAIBinder local = fake->asBinder();
    for (transaction_code_t code : TypeParam::kUnknownCodes) {
        SCOPED_TRACE(code);
        // Fields a method might read are there, so only the code can make the refusal.
        const RawReply outcome =
                rawTransact(remoteView(local), AIBinder_getClass(local.rawHandle()), code,
                            [](AParcel* p) { writeBytes(p, {1}); });
        EXPECT_EQ(outcome.result, STATUS_UNKNOWN_TRANSACTION);
        EXPECT_TRUE(outcome.empty());
    }
    EXPECT_THAT(fake->calls(), IsEmpty());
}

TYPED_TEST(BothInterfacesWireTest, MetaQueriesAreAnsweredFromTheConstants) {
    // The overriding class is what gives this test its force: 1 and kHash can come only from the
    // interface's constants, as the object itself would say 99 and "overridden".
    auto fake = ndk::SharedRefBase::newShared<OverridingMeta<typename TypeParam::Fake>>();
    const ndk::SpAIBinder local = fake->asBinder();
    const AIBinder_Class* clazz = AIBinder_getClass(local.rawHandle());

    // Meta queries carry no arguments, so the writer adds nothing. The reply has the form of an
    // ordinary method's: an OK header, then the value, then the end.
    const RawReply version = rawTransact(remoteView(local), clazz, kVersionCode, [](AParcel*) {});
    EXPECT_EQ(version.result, STATUS_OK);
    ASSERT_NE(version.reply.rawHandle(), nullptr);
    EXPECT_EQ(readStatusHeader(version.reply.rawHandle()), okStatus());
    EXPECT_EQ(readInt32(version.reply.rawHandle()), 1);
    EXPECT_TRUE(atEnd(version.reply.rawHandle()));

    const RawReply hash = rawTransact(remoteView(local), clazz, kHashCode, [](AParcel*) {});
    EXPECT_EQ(hash.result, STATUS_OK);
    ASSERT_NE(hash.reply.rawHandle(), nullptr);
    EXPECT_EQ(readStatusHeader(hash.reply.rawHandle()), okStatus());
    EXPECT_EQ(readString(hash.reply.rawHandle()), kHash);
    EXPECT_TRUE(atEnd(hash.reply.rawHandle()));

    // The overrides record nothing themselves, so this line speaks for the ordinary methods:
    // neither meta code ended up in one of them.
    EXPECT_THAT(fake->calls(), IsEmpty());
}

TYPED_TEST(BothInterfacesWireTest, RefusedMetaHeaderWriteIsTheResult) {
    auto fake = ndk::SharedRefBase::newShared<typename TypeParam::Fake>();
    const ndk::SpAIBinder local = fake->asBinder();
    for (transaction_code_t code : {kVersionCode, kHashCode}) {
        SCOPED_TRACE(code);
        // Armed again for each code. The request writes no status header, so with skip 0 the
        // failing call is the one in the handler. The handler must then stop and return the
        // write's own code, and the caller gets no reply.
        ABinderHost_failCall("AParcel_writeStatusHeader", 0, STATUS_NO_MEMORY);
        const RawReply outcome = rawTransact(
                remoteView(local), AIBinder_getClass(local.rawHandle()), code, [](AParcel*) {});
        EXPECT_EQ(outcome.result, STATUS_NO_MEMORY);
        EXPECT_TRUE(outcome.empty());
    }
}

}  // namespace
}  // namespace nfc_test
