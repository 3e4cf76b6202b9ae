// Statuses: what each constructor carries, its description, and the status header.
#include <string>

#include "test_support.h"

namespace platform_test {
namespace {

using StatusTest = PlatformTest;

// The answers expected from the status getters. An empty message stands for no message, and
// serviceSpecific is 0 for every exception except EX_SERVICE_SPECIFIC.
struct Expected {
    bool ok;
    binder_exception_t exception;
    int32_t serviceSpecific;
    binder_status_t status;
    const char* message;
    const char* description;
};

struct StatusCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas in the table convert to. Each call
    // builds a new status that the caller owns, so the tests can share the table without sharing
    // statuses.
    AStatus* (*make)();
    Expected expected;
};

// Three tests walk this table, and a row's exception decides which header test takes it. The edge
// cases matter most: STATUS_OK and EX_NONE both give a plain ok status, the unnamed code -1234 is
// kept and described as UNKNOWN, EX_TRANSACTION_FAILED without a status gets
// STATUS_FAILED_TRANSACTION, and a service-specific error of 0 is still an error.
const StatusCase kStatusCases[] = {
        {"newOk", [] { return AStatus_newOk(); }, {true, EX_NONE, 0, STATUS_OK, "", "Status(OK)"}},
        {"fromStatus OK",
         [] { return AStatus_fromStatus(STATUS_OK); },
         {true, EX_NONE, 0, STATUS_OK, "", "Status(OK)"}},
        {"fromStatus dead object",
         [] { return AStatus_fromStatus(STATUS_DEAD_OBJECT); },
         {false, EX_TRANSACTION_FAILED, 0, STATUS_DEAD_OBJECT, "",
          "Status(EX_TRANSACTION_FAILED (-129), STATUS_DEAD_OBJECT (-32))"}},
        {"fromStatus unnamed code",
         [] { return AStatus_fromStatus(-1234); },
         {false, EX_TRANSACTION_FAILED, 0, -1234, "",
          "Status(EX_TRANSACTION_FAILED (-129), UNKNOWN (-1234))"}},
        {"fromExceptionCode none",
         [] { return AStatus_fromExceptionCode(EX_NONE); },
         {true, EX_NONE, 0, STATUS_OK, "", "Status(OK)"}},
        {"fromExceptionCode security",
         [] { return AStatus_fromExceptionCode(EX_SECURITY); },
         {false, EX_SECURITY, 0, STATUS_OK, "", "Status(EX_SECURITY (-1))"}},
        {"fromExceptionCode transaction failed",
         [] { return AStatus_fromExceptionCode(EX_TRANSACTION_FAILED); },
         {false, EX_TRANSACTION_FAILED, 0, STATUS_FAILED_TRANSACTION, "",
          "Status(EX_TRANSACTION_FAILED (-129), STATUS_FAILED_TRANSACTION (-2147483646))"}},
        {"exception with message",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "not now"); },
         {false, EX_ILLEGAL_STATE, 0, STATUS_OK, "not now",
          "Status(EX_ILLEGAL_STATE (-5): 'not now')"}},
        {"exception with null message",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_NULL_POINTER, nullptr); },
         {false, EX_NULL_POINTER, 0, STATUS_OK, "", "Status(EX_NULL_POINTER (-4))"}},
        {"service specific",
         [] { return AStatus_fromServiceSpecificError(5); },
         {false, EX_SERVICE_SPECIFIC, 5, STATUS_OK, "",
          "Status(EX_SERVICE_SPECIFIC (-8), error 5)"}},
        {"service specific zero",
         [] { return AStatus_fromServiceSpecificError(0); },
         {false, EX_SERVICE_SPECIFIC, 0, STATUS_OK, "",
          "Status(EX_SERVICE_SPECIFIC (-8), error 0)"}},
        {"service specific with message",
         [] { return AStatus_fromServiceSpecificErrorWithMessage(-3, "busy"); },
         {false, EX_SERVICE_SPECIFIC, -3, STATUS_OK, "busy",
          "Status(EX_SERVICE_SPECIFIC (-8), error -3: 'busy')"}},
};

// Used both on a freshly built status and on one read back from a parcel, so the two are held to
// the same answers. The status code is STATUS_OK even for a security exception, because only
// transaction failures carry a code there.
void expectCarries(const AStatus* status, const Expected& expected) {
    EXPECT_EQ(AStatus_isOk(status), expected.ok);
    EXPECT_EQ(AStatus_getExceptionCode(status), expected.exception);
    EXPECT_EQ(AStatus_getServiceSpecificError(status), expected.serviceSpecific);
    EXPECT_EQ(AStatus_getStatus(status), expected.status);
    EXPECT_STREQ(AStatus_getMessage(status), expected.message);
}

TEST_F(StatusTest, EachConstructorCarriesItsCodesMessageAndDescription) {
    for (const StatusCase& c : kStatusCases) {
        // Names the row in any failure message, since every row runs through the same lines.
        SCOPED_TRACE(c.name);
        ndk::OwnedAStatus status(c.make());
        ASSERT_NE(status.rawHandle(), nullptr);
        expectCarries(status.rawHandle(), c.expected);
        const char* description = AStatus_getDescription(status.rawHandle());
        // An assertion rather than an expectation, so that a null description ends the test before
        // it is compared and released.
        ASSERT_NE(description, nullptr);
        EXPECT_STREQ(description, c.expected.description);
        // The description is handed to the caller, who must give it back through this function.
        AStatus_deleteDescription(description);
    }
}

TEST_F(StatusTest, HeaderRoundTripsEveryKindThatTravels) {
    for (const StatusCase& c : kStatusCases) {
        // Transaction failures are never written into a parcel, so these rows have nothing to read
        // back. The next test covers them.
        if (c.expected.exception == EX_TRANSACTION_FAILED) continue;
        SCOPED_TRACE(c.name);
        ndk::OwnedAStatus written(c.make());
        ndk::OwnedAParcel parcel(AParcel_create());
        ASSERT_EQ(AParcel_writeStatusHeader(parcel.rawHandle(), written.rawHandle()), STATUS_OK);
        // A marker placed right behind the header. If reading consumed a few bytes too many or too
        // few, the 99 would not come back.
        ASSERT_EQ(AParcel_writeInt32(parcel.rawHandle(), 99), STATUS_OK);
        // Writing left the position at the end, so it is moved back to the start before reading.
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        ndk::OwnedAStatus read;
        ASSERT_EQ(AParcel_readStatusHeader(parcel.rawHandle(), read.outParam()), STATUS_OK);
        expectCarries(read.rawHandle(), c.expected);
        int32_t after = 0;
        EXPECT_EQ(AParcel_readInt32(parcel.rawHandle(), &after), STATUS_OK);
        EXPECT_EQ(after, 99) << "the header must end where the reply's values start";
    }
}

TEST_F(StatusTest, TransactionFailureWritesNothingAndReturnsItsCode) {
    for (const StatusCase& c : kStatusCases) {
        if (c.expected.exception != EX_TRANSACTION_FAILED) continue;
        SCOPED_TRACE(c.name);
        ndk::OwnedAStatus status(c.make());
        ndk::OwnedAParcel parcel(AParcel_create());
        // The call returns the code the status carries, such as STATUS_DEAD_OBJECT for the dead
        // object row, so the failure travels as the result of the transaction itself.
        EXPECT_EQ(AParcel_writeStatusHeader(parcel.rawHandle(), status.rawHandle()),
                  c.expected.status);
        // Not even part of a header may be left in the parcel.
        EXPECT_EQ(AParcel_getDataSize(parcel.rawHandle()), 0);
    }
}

TEST_F(StatusTest, NullStatusAnswers) {
    EXPECT_FALSE(AStatus_isOk(nullptr));
    // A null status reads as an error in every getter, so code that forgets to check for null does
    // not mistake it for success.
    EXPECT_EQ(AStatus_getExceptionCode(nullptr), EX_NULL_POINTER);
    EXPECT_EQ(AStatus_getStatus(nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_STREQ(AStatus_getMessage(nullptr), "");
    EXPECT_EQ(AStatus_getDescription(nullptr), nullptr);
    // Both release functions accept null and do nothing.
    AStatus_delete(nullptr);
    AStatus_deleteDescription(nullptr);
    ndk::OwnedAParcel parcel(AParcel_create());
    EXPECT_EQ(AParcel_writeStatusHeader(parcel.rawHandle(), nullptr), STATUS_UNEXPECTED_NULL);
    // Here the parcel is valid and the place for the result is null, which is reported with the
    // same code as a null status.
    EXPECT_EQ(AParcel_readStatusHeader(parcel.rawHandle(), nullptr), STATUS_UNEXPECTED_NULL);
}

}  // namespace
}  // namespace platform_test
