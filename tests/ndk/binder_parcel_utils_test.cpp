// Parcel helpers: the allocators on their own, round trips through a parcel, and the
// platform's statuses passed on unchanged.
#include <ndk/binder_parcel_utils.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_parcel.h>
#include <binder_host/testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>

#include "platform_fixture.h"

namespace {

using ::ndk_test::PlatformTest;
using Bytes = std::vector<uint8_t>;

// The platform takes the allocators as callbacks of exactly these types.
static_assert(std::is_same_v<decltype(&ndk::AParcel_stdStringAllocator), AParcel_stringAllocator>);
// The element type is int8_t because that is what the byte array callback hands out, although the
// vectors in these tests hold uint8_t.
static_assert(std::is_same_v<decltype(&ndk::AParcel_stdVectorAllocator<int8_t>),
                             AParcel_byteArrayAllocator>);

// The fixed underlying type sets the width that travels. The values include a negative number and
// the upper limit, so a lost sign or a narrowed value would show.
enum class Signal : int32_t { kLow = -7, kNone = 0, kHigh = INT32_MAX };

// The length includes the terminator, so an accepted length of 4 leaves a string of 3 characters.
// Zero is refused along with the negative lengths, because it has no room even for the terminator.
TEST(StringAllocatorTest, SizesTheTargetForTheBytesBeforeTheTerminator) {
    struct Row {
        const char* name;
        std::string initial;
        int32_t length;
        bool accepted;
        std::string expected;
    };
    // Expected values with embedded NULs are built with an explicit size, since a constructor
    // taking only a char pointer would stop at the first NUL.
    const Row rows[] = {
            {"null string", "kept", -1, false, "kept"},
            {"zero length", "kept", 0, false, "kept"},
            {"most negative length", "kept", INT32_MIN, false, "kept"},
            {"terminator only", "previous", 1, true, ""},
            {"growing from empty fills with NUL", "", 4, true, std::string(3, '\0')},
            {"growing keeps what is there", "ab", 5, true, std::string("ab\0\0", 4)},
            {"same size", "abc", 4, true, "abc"},
            {"shrinking keeps the front", "hello", 3, true, "he"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string target = row.initial;
        // Gives the buffer a valid address that cannot be the target's storage, so both a missing
        // and an unwanted write to it are detectable.
        char sentinel = 0;
        char* buffer = &sentinel;
        EXPECT_EQ(ndk::AParcel_stdStringAllocator(&target, row.length, &buffer), row.accepted);
        EXPECT_EQ(target, row.expected);
        if (row.accepted) {
            // The address is read after the call because growing the string may move its storage.
            EXPECT_EQ(buffer, target.data());
        } else {
            EXPECT_EQ(buffer, &sentinel) << "a refusal must leave the buffer alone";
        }
    }
}

// Here the length is a plain element count with no terminator. Zero is therefore valid and empties
// the target, and only negative lengths are refused.
TEST(VectorAllocatorTest, SizesTheTargetToTheElementCount) {
    struct Row {
        const char* name;
        Bytes initial;
        int32_t length;
        bool accepted;
        Bytes expected;
    };
    const Row rows[] = {
            {"null array", {1, 2}, -1, false, {1, 2}},
            {"most negative length", {1, 2}, INT32_MIN, false, {1, 2}},
            {"empty array empties the target", {1, 2, 3}, 0, true, {}},
            {"shrinking to 3 of 10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, true, {1, 2, 3}},
            {"growing from empty adds zeros", {}, 3, true, {0, 0, 0}},
            {"growing keeps what is there", {9}, 3, true, {9, 0, 0}},
            {"same size", {7, 8}, 2, true, {7, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes target = row.initial;
        int8_t sentinel = 0;
        int8_t* buffer = &sentinel;
        EXPECT_EQ(ndk::AParcel_stdVectorAllocator<int8_t>(&target, row.length, &buffer),
                  row.accepted);
        EXPECT_EQ(target, row.expected);
        if (!row.accepted) {
            // An accepted length of 0 is checked by neither branch, because data() of an empty
            // vector may or may not be null.
            EXPECT_EQ(buffer, &sentinel) << "a refusal must leave the buffer alone";
        } else if (row.length > 0) {
            // One pointer is to int8_t and the other to uint8_t, so both are converted to void
            // pointers to compare the addresses alone.
            EXPECT_EQ(static_cast<void*>(buffer), static_cast<void*>(target.data()));
        }
    }
}

class ParcelHelperTest : public PlatformTest {
protected:
    void SetUp() override {
        // The base fixture comes first here and last in TearDown, so the parcel exists only while
        // the platform set up by the base is in place.
        PlatformTest::SetUp();
        parcel = ndk::OwnedAParcel(AParcel_create());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null parcel.
        ASSERT_NE(parcel.rawHandle(), nullptr);
    }
    void TearDown() override {
        // Releases the parcel now. Left to the member's destructor, it would outlive the base
        // class's TearDown.
        parcel.replace(nullptr);
        PlatformTest::TearDown();
    }

    // Writes `value`, reads it back into a target that starts as `previous`, and checks
    // that the read took exactly what was written.
    template <typename T>
    void expectRoundTrip(const T& value, T previous) {
        // Each round trip reuses the parcel from the start, so bytes of an earlier, longer value
        // may still lie behind the new one.
        ASSERT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeData(parcel.rawHandle(), value), STATUS_OK);
        // Remembers where the value ends. A read that ran on into leftover bytes could still
        // succeed, and only the comparison of positions would reveal it.
        const int32_t end = AParcel_getDataPosition(parcel.rawHandle());
        ASSERT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);
        T target = previous;
        ASSERT_EQ(ndk::AParcel_readValue(parcel.rawHandle(), &target), STATUS_OK);
        EXPECT_EQ(target, value);
        EXPECT_EQ(AParcel_getDataPosition(parcel.rawHandle()), end);
    }

    ndk::OwnedAParcel parcel;
};

TEST_F(ParcelHelperTest, StringsTravelAsTheirBytes) {
    // Covers the empty string, bytes above 0x7f, a control character and a long value. The first
    // target below is longer than all but the last value, so the reads both shrink and grow it.
    const std::string values[] = {"", "a", "vendor.orvek.nfc.mode=reader", "\xc3\xa9\x7f\x01",
                                  std::string(1000, 'x')};
    for (const std::string& value : values) {
        SCOPED_TRACE("length " + std::to_string(value.size()));
        // An empty string that went out as null would be refused on the way back.
        expectRoundTrip(value, std::string("previous content, longer than most values"));
        expectRoundTrip(value, std::string());
    }
}

TEST_F(ParcelHelperTest, ByteVectorsTravelAsTheirBytes) {
    Bytes large(300);
    // The cast wraps after 255, so index 256 holds 0 again and index 299 holds 43. Every byte
    // value occurs at least once.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i);
    // 0x80 and 0xff become negative when seen as int8_t, so they show whether the bytes survive
    // the passage through the signed interface.
    const Bytes values[] = {{}, {0x00}, {0x00, 0x7f, 0x80, 0xff}, large};
    for (const Bytes& value : values) {
        SCOPED_TRACE("size " + std::to_string(value.size()));
        // The ten old elements make the read shrink the target for the small values and grow it
        // for the one of 300. The empty target that follows always starts without storage to
        // reuse.
        expectRoundTrip(value, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        expectRoundTrip(value, Bytes{});
    }
}

TEST_F(ParcelHelperTest, PlainValuesTravelUnchanged) {
    for (bool value : {false, true}) {
        SCOPED_TRACE(value);
        // The target starts as the opposite value, so a read that reports success without storing
        // anything fails the comparison.
        expectRoundTrip(value, !value);
    }
    for (int32_t value : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
        SCOPED_TRACE(value);
        // The starting value must differ from the one expected. None of the listed values is 5, so
        // 5 is used throughout, and 6 is there in case 5 joins the list.
        expectRoundTrip(value, value == 5 ? 6 : 5);
    }
    for (Signal value : {Signal::kLow, Signal::kNone, Signal::kHigh}) {
        SCOPED_TRACE(static_cast<int32_t>(value));
        expectRoundTrip(value, value == Signal::kNone ? Signal::kHigh : Signal::kNone);
    }
}

// Reads with the platform's own int32 call instead of the helper. A round trip through the helpers
// alone would also pass if both sides agreed on some other encoding.
TEST_F(ParcelHelperTest, EnumsTravelAsInt32) {
    ASSERT_EQ(ndk::AParcel_writeData(parcel.rawHandle(), Signal::kLow), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);
    int32_t raw = 0;
    ASSERT_EQ(AParcel_readInt32(parcel.rawHandle(), &raw), STATUS_OK);
    EXPECT_EQ(raw, -7);
}

TEST_F(ParcelHelperTest, NullStringsAndArraysAreRefusedAndLeaveTheTarget) {
    // A null pointer with length -1 writes a null string, which is distinct from an empty one. The
    // array on the next line works the same way.
    ASSERT_EQ(AParcel_writeString(parcel.rawHandle(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_writeByteArray(parcel.rawHandle(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);

    std::string text = "kept";
    // The allocator refuses the length -1 that stands for null, so the read reports an unexpected
    // null and the old text stays.
    EXPECT_EQ(ndk::AParcel_readValue(parcel.rawHandle(), &text), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(text, "kept");
    Bytes bytes = {1, 2};
    EXPECT_EQ(ndk::AParcel_readValue(parcel.rawHandle(), &bytes), STATUS_UNEXPECTED_NULL);
    // The parentheses keep the macro from taking the comma inside the braces as an argument
    // separator.
    EXPECT_EQ(bytes, (Bytes{1, 2}));
}

TEST_F(ParcelHelperTest, EachHelperMakesItsPlatformCallAndPassesItsStatusOn) {
    struct Row {
        const char* function;
        // Differs in every row, so a helper that returned a fixed status or translated one into
        // another would fail.
        binder_status_t injected;
        std::function<binder_status_t(AParcel*)> helper;
    };
    // The lambdas capture these by reference, so they have to stay in scope for as long as the
    // rows are used.
    std::string text = "text";
    Bytes bytes = {1, 2};
    bool flag = false;
    int32_t number = 0;
    Signal signal = Signal::kNone;
    // AParcel_writeInt32 and AParcel_readInt32 appear twice each, once for a plain number and once
    // for the enum, which goes through the same platform call.
    const Row rows[] = {
            {"AParcel_writeString", STATUS_NO_MEMORY,
             [&](AParcel* p) { return ndk::AParcel_writeData(p, text); }},
            {"AParcel_writeByteArray", STATUS_BAD_INDEX,
             [&](AParcel* p) { return ndk::AParcel_writeData(p, bytes); }},
            {"AParcel_writeBool", STATUS_FAILED_TRANSACTION,
             [&](AParcel* p) { return ndk::AParcel_writeData(p, flag); }},
            {"AParcel_writeInt32", STATUS_NO_INIT,
             [&](AParcel* p) { return ndk::AParcel_writeData(p, number); }},
            {"AParcel_writeInt32", STATUS_TIMED_OUT,
             [&](AParcel* p) { return ndk::AParcel_writeData(p, signal); }},
            {"AParcel_readString", STATUS_NOT_ENOUGH_DATA,
             [&](AParcel* p) { return ndk::AParcel_readValue(p, &text); }},
            {"AParcel_readByteArray", STATUS_BAD_VALUE,
             [&](AParcel* p) { return ndk::AParcel_readValue(p, &bytes); }},
            {"AParcel_readBool", STATUS_UNKNOWN_ERROR,
             [&](AParcel* p) { return ndk::AParcel_readValue(p, &flag); }},
            {"AParcel_readInt32", STATUS_BAD_TYPE,
             [&](AParcel* p) { return ndk::AParcel_readValue(p, &number); }},
            {"AParcel_readInt32", STATUS_WOULD_BLOCK,
             [&](AParcel* p) { return ndk::AParcel_readValue(p, &signal); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        // Clears the counts of earlier rows, so the check for one call concerns this helper alone,
        // even where two rows name the same function.
        ABinderHost_resetCallCounts();
        ABinderHost_failCall(row.function, 0, row.injected);
        EXPECT_EQ(row.helper(parcel.rawHandle()), row.injected);
        EXPECT_EQ(calls(row.function), 1u);
        // Removes the injected failure so that it cannot reach the next row or the fixture's
        // teardown.
        ABinderHost_clearFailures();
    }
}

}  // namespace
