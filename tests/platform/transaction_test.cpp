// Transactions on local binders: the interface token, the platform's own codes, flags,
// and the ownership of request and reply.
#include <string>

#include "test_support.h"

namespace platform_test {
namespace {

using TransactionTest = PlatformTest;

// Lies in the user range, so a transaction with it gets as far as the token check and the
// callback.
constexpr transaction_code_t kAddOne = FIRST_CALL_TRANSACTION;

// Reads an int32 after the token, answers it plus one.
binder_status_t addOne(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
    int32_t value = 0;
    // The token is not read here: when the callback runs, the parcel already stands at the first
    // argument. If the read fails, its status becomes the callback's result.
    binder_status_t status = AParcel_readInt32(in, &value);
    if (status != STATUS_OK) return status;
    return AParcel_writeInt32(out, value + 1);
}

// Nothing is sent here. The new request must stand at its own end, so that the first write lands
// after the token, and a read from position 0 must give back the class's descriptor.
TEST_F(TransactionTest, PreparedRequestStartsWithTheClassDescriptor) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    ndk::OwnedAParcel request;
    ASSERT_EQ(AIBinder_prepareTransaction(binder.rawHandle(), request.outParam()), STATUS_OK);
    ASSERT_NE(request.rawHandle(), nullptr);
    EXPECT_EQ(AParcel_getDataPosition(request.rawHandle()),
              AParcel_getDataSize(request.rawHandle()))
            << "arguments go after the token";
    // Reads begin at the current position, which is the end, so without the rewind there would be
    // no string to find.
    AParcel_setDataPosition(request.rawHandle(), 0);
    binder_status_t status;
    EXPECT_EQ(readString(request.rawHandle(), &status), kProbeDescriptor);
    EXPECT_EQ(status, STATUS_OK);
}

// Follows one call through: 41 goes in after the token, addOne reads it and writes 42, and the
// reply can be read without a rewind.
TEST_F(TransactionTest, UserCodeReachesTheCallbackWithItsArguments) {
    // Declared ahead of the binder so that it is destroyed after it: releasing the last reference
    // runs probeOnDestroy, which still writes to the probe.
    Probe probe;
    probe.handler = addOne;
    ndk::SpAIBinder binder = newProbe(probe);
    // A raw pointer, not a holder, so that the test can see AIBinder_transact set it to null when
    // it takes the parcel.
    AParcel* request = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder.rawHandle(), &request), STATUS_OK);
    AParcel_writeInt32(request, 41);
    ndk::OwnedAParcel reply;
    ASSERT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne, &request, reply.outParam(),
                                FLAG_PRIVATE_VENDOR),
              STATUS_OK);
    EXPECT_EQ(request, nullptr);
    ASSERT_NE(reply.rawHandle(), nullptr);
    int32_t answer = 0;
    ASSERT_EQ(AParcel_readInt32(reply.rawHandle(), &answer), STATUS_OK);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(probe.transactions, 1);
    EXPECT_EQ(probe.lastCode, kAddOne);
}

// The probe has no handler, so a request that slipped through would answer STATUS_OK and raise the
// count. STATUS_BAD_TYPE together with a count of 0 shows that the token was compared first.
TEST_F(TransactionTest, WrongTokenIsRefusedBeforeTheCallback) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    Probe otherProbe;
    ndk::SpAIBinder other = newProbe(otherProbe, otherClass());
    struct Case {
        const char* name;
        AParcel* (*make)(AIBinder* other);
    };
    const Case cases[] = {
            {"no token", [](AIBinder*) { return AParcel_create(); }},
            {"null token",
             [](AIBinder*) {
                 AParcel* p = AParcel_create();
                 AParcel_writeString(p, nullptr, -1);
                 return p;
             }},
            {"token of another class",
             [](AIBinder* other) {
                 AParcel* p = nullptr;
                 AIBinder_prepareTransaction(other, &p);
                 return p;
             }},
            {"token prefix",
             [](AIBinder*) {
                 AParcel* p = AParcel_create();
                 // Writes just "test.", the first 5 characters of the right descriptor, so a
                 // comparison that stopped at the shorter length would let it pass.
                 AParcel_writeString(p, kProbeDescriptor, 5);
                 return p;
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AParcel* request = c.make(other.rawHandle());
        ASSERT_NE(request, nullptr);
        AParcel* reply = nullptr;
        EXPECT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne, &request, &reply, 0),
                  STATUS_BAD_TYPE);
        EXPECT_EQ(request, nullptr);
        EXPECT_EQ(reply, nullptr);
    }
    EXPECT_EQ(probe.transactions, 0);
}

TEST_F(TransactionTest, CallbackCodeComesBackUnchanged) {
    const binder_status_t codes[] = {STATUS_UNKNOWN_TRANSACTION, STATUS_DEAD_OBJECT,
                                     STATUS_BAD_VALUE, 12345, STATUS_UNKNOWN_ERROR};
    for (binder_status_t code : codes) {
        SCOPED_TRACE(code);
        Probe probe;
        probe.handler = [code](AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
            // Leaves data in the reply before failing, so the check for a null reply covers a
            // parcel that was already written to.
            AParcel_writeInt32(out, 1);
            return code;
        };
        ndk::SpAIBinder binder = newProbe(probe);
        AParcel* request = nullptr;
        AIBinder_prepareTransaction(binder.rawHandle(), &request);
        AParcel* reply = nullptr;
        EXPECT_EQ(AIBinder_transact(binder.rawHandle(), 7, &request, &reply, 0), code);
        EXPECT_EQ(reply, nullptr) << "a failed transaction hands back no reply";
    }
}

// The requests carry no token, yet the answer is STATUS_UNKNOWN_TRANSACTION and not
// STATUS_BAD_TYPE: for codes outside the user range the token does not decide the result.
TEST_F(TransactionTest, PlatformCodesAreAnsweredByThePlatform) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    struct Case {
        const char* name;
        transaction_code_t code;
        binder_status_t expected;
    };
    const Case cases[] = {
            {"code zero", 0, STATUS_UNKNOWN_TRANSACTION},
            {"just above the user range", LAST_CALL_TRANSACTION + 1, STATUS_UNKNOWN_TRANSACTION},
            {"highest code", 0xffffffffu, STATUS_UNKNOWN_TRANSACTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AParcel* request = AParcel_create();
        AParcel* reply = nullptr;
        EXPECT_EQ(AIBinder_transact(binder.rawHandle(), c.code, &request, &reply, 0), c.expected);
    }
    EXPECT_EQ(probe.transactions, 0);
}

TEST_F(TransactionTest, UnknownFlagBitsAreRefused) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    const binder_flags_t accepted[] = {0, FLAG_ONEWAY, FLAG_CLEAR_BUF, FLAG_PRIVATE_VENDOR,
                                       FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR};
    // The last value pairs a known bit with an unknown one: the known bit must not carry the other
    // through.
    const binder_flags_t refused[] = {0x02, 0x04, 0x40, 0x80000000u, FLAG_PRIVATE_VENDOR | 0x100};
    for (binder_flags_t flags : accepted) {
        SCOPED_TRACE(flags);
        AParcel* request = nullptr;
        AIBinder_prepareTransaction(binder.rawHandle(), &request);
        ndk::OwnedAParcel reply;
        EXPECT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne, &request, reply.outParam(), flags),
                  STATUS_OK);
    }
    // One call for each accepted value. The count stays at 5 through the second loop, since
    // refused calls do not reach the callback.
    EXPECT_EQ(probe.transactions, 5);
    for (binder_flags_t flags : refused) {
        SCOPED_TRACE(flags);
        AParcel* request = nullptr;
        AIBinder_prepareTransaction(binder.rawHandle(), &request);
        AParcel* reply = nullptr;
        EXPECT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne, &request, &reply, flags),
                  STATUS_BAD_VALUE);
        EXPECT_EQ(request, nullptr) << "the request is consumed even when refused";
    }
    EXPECT_EQ(probe.transactions, 5);
}

// The parcels here have no token, yet the result is STATUS_UNEXPECTED_NULL and not
// STATUS_BAD_TYPE, so the null checks come before the token check.
TEST_F(TransactionTest, TransactAlwaysTakesTheRequest) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    AParcel* reply = nullptr;
    AParcel* request = AParcel_create();
    EXPECT_EQ(AIBinder_transact(nullptr, kAddOne, &request, &reply, 0), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(request, nullptr);
    request = AParcel_create();
    EXPECT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne, &request, nullptr, 0),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(request, nullptr);
    // A valid place that holds no parcel; the call after it passes no place at all.
    AParcel* none = nullptr;
    EXPECT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne, &none, &reply, 0),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne, nullptr, &reply, 0),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_prepareTransaction(binder.rawHandle(), nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_prepareTransaction(nullptr, &request), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(probe.transactions, 0);
}

// The outer call uses kAddOne + 1 and brings no argument. Its callback sends 10 to the same binder
// as kAddOne and copies the 11 it gets into its own reply, so the callback runs twice.
TEST_F(TransactionTest, CallbackMayTransactAgainOnTheSameBinder) {
    Probe probe;
    probe.handler = [](AIBinder* self, transaction_code_t code, const AParcel* in, AParcel* out) {
        // Ends the recursion: the inner call arrives in this same handler and must be answered
        // here instead of sending again.
        if (code == kAddOne) return addOne(self, code, in, out);
        AParcel* request = nullptr;
        AIBinder_prepareTransaction(self, &request);
        AParcel_writeInt32(request, 10);
        AParcel* reply = nullptr;
        binder_status_t status = AIBinder_transact(self, kAddOne, &request, &reply, 0);
        int32_t value = 0;
        if (status == STATUS_OK) status = AParcel_readInt32(reply, &value);
        // The inner reply belongs to this callback. It is deleted once the value has been copied
        // out, on the failing path too.
        AParcel_delete(reply);
        if (status == STATUS_OK) status = AParcel_writeInt32(out, value);
        return status;
    };
    ndk::SpAIBinder binder = newProbe(probe);
    AParcel* request = nullptr;
    AIBinder_prepareTransaction(binder.rawHandle(), &request);
    ndk::OwnedAParcel reply;
    ASSERT_EQ(AIBinder_transact(binder.rawHandle(), kAddOne + 1, &request, reply.outParam(), 0),
              STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(AParcel_readInt32(reply.rawHandle(), &value), STATUS_OK);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(probe.transactions, 2);
}

}  // namespace
}  // namespace platform_test
