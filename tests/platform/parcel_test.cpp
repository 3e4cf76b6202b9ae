// Parcels: round trips, the reader's allocator protocol, and reads of truncated and
// malformed data.
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace platform_test {
namespace {

using ParcelTest = PlatformTest;

// Records what a reader asks of its allocator and answers as told.
struct RecordingTarget {
    // When false the allocator refuses, but the request is still recorded.
    bool accept = true;
    // Every length asked for, in order. Its size is also the number of times the allocator ran.
    std::vector<int32_t> requested;
    // Starting contents that no successful read in these tests produces, so a failed read that
    // changes them is noticed.
    std::string text = "untouched";
    std::vector<int8_t> bytes = {9, 9};
    // What the byte allocator hands back for an empty array: a pointer the reader must not
    // write through.
    int8_t* emptyBuffer = reinterpret_cast<int8_t*>(alignof(int8_t) * 16);
};

// The length includes the terminating NUL, so the stored text keeps that NUL as its last
// character. A negative length announces a null string: there is no buffer to hand out, and
// returning true accepts the null.
bool recordingStringAllocator(void* data, int32_t length, char** buffer) {
    auto* target = static_cast<RecordingTarget*>(data);
    target->requested.push_back(length);
    if (!target->accept) return false;
    if (length < 0) {
        target->text = "<null>";
        return true;
    }
    target->text.assign(static_cast<size_t>(length), '#');  // the reader must overwrite all
    *buffer = target->text.data();
    return true;
}

// Here the length is the exact number of bytes, with no terminator. Null is stored as the single
// byte -1, which keeps it apart from an empty array.
bool recordingByteAllocator(void* data, int32_t length, int8_t** buffer) {
    auto* target = static_cast<RecordingTarget*>(data);
    target->requested.push_back(length);
    if (!target->accept) return false;
    if (length < 0) {
        target->bytes = {-1};
        return true;
    }
    // Filled with a pattern, so a byte that the reader fails to write shows up in the comparison.
    target->bytes.assign(static_cast<size_t>(length), 0x55);
    *buffer = length == 0 ? target->emptyBuffer : target->bytes.data();
    return true;
}

TEST_F(ParcelTest, PlainValuesRoundTrip) {
    const int32_t ints[] = {0, 1, -1, INT32_MAX, INT32_MIN};
    ndk::OwnedAParcel parcel(AParcel_create());
    for (int32_t value : ints) ASSERT_EQ(AParcel_writeInt32(parcel.rawHandle(), value), STATUS_OK);
    ASSERT_EQ(AParcel_writeBool(parcel.rawHandle(), true), STATUS_OK);
    ASSERT_EQ(AParcel_writeBool(parcel.rawHandle(), false), STATUS_OK);
    // A bool takes a whole four-byte word, so seven values make 28 bytes.
    EXPECT_EQ(AParcel_getDataSize(parcel.rawHandle()), 7 * 4);
    // Reads and writes share one position, which now stands at the end. Every read-back in these
    // tests has to rewind first.
    ASSERT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);
    for (int32_t expected : ints) {
        int32_t value = 0;
        ASSERT_EQ(AParcel_readInt32(parcel.rawHandle(), &value), STATUS_OK);
        EXPECT_EQ(value, expected);
    }
    bool flag = false;
    ASSERT_EQ(AParcel_readBool(parcel.rawHandle(), &flag), STATUS_OK);
    EXPECT_TRUE(flag);
    ASSERT_EQ(AParcel_readBool(parcel.rawHandle(), &flag), STATUS_OK);
    EXPECT_FALSE(flag);
    // The reads used up exactly what was written.
    EXPECT_EQ(AParcel_getDataPosition(parcel.rawHandle()), AParcel_getDataSize(parcel.rawHandle()));
}

TEST_F(ParcelTest, StringReaderAsksForLengthPlusOneAndTerminates) {
    // The requested field is what the allocator should be asked for: the length plus one, or -1
    // for null. The expected text includes the terminator, so "abc" asks for 4 and gives four
    // characters.
    struct Case {
        const char* name;
        const char* data;
        int32_t length;
        int32_t requested;
        std::string expected;
    };
    // The embedded NUL shows that the given length counts and not the first NUL. The prefix shows
    // that the writer takes only that many characters of a longer text.
    const Case cases[] = {
            {"null", nullptr, -1, -1, "<null>"},
            {"empty", "", 0, 1, std::string(1, '\0')},
            {"empty from null pointer", nullptr, 0, 1, std::string(1, '\0')},
            {"text", "abc", 3, 4, std::string("abc\0", 4)},
            {"embedded NUL", "a\0b", 3, 4, std::string("a\0b\0", 4)},
            {"prefix of longer text", "abcdef", 2, 3, std::string("ab\0", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        ASSERT_EQ(AParcel_writeString(parcel.rawHandle(), c.data, c.length), STATUS_OK);
        // A marker behind the string. It only reads back as 77 if the reader has moved past the
        // text, its NUL and any padding.
        ASSERT_EQ(AParcel_writeInt32(parcel.rawHandle(), 77),
                  STATUS_OK);  // what follows stays readable
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        RecordingTarget target;
        ASSERT_EQ(AParcel_readString(parcel.rawHandle(), &target, recordingStringAllocator),
                  STATUS_OK);
        // A single entry, so the allocator ran exactly once.
        EXPECT_EQ(target.requested, std::vector<int32_t>{c.requested});
        EXPECT_EQ(target.text, c.expected);
        int32_t next = 0;
        EXPECT_EQ(AParcel_readInt32(parcel.rawHandle(), &next), STATUS_OK);
        EXPECT_EQ(next, 77);
    }
}

TEST_F(ParcelTest, ByteArrayReaderAsksForLengthAndEmptyNeverUsesTheBuffer) {
    const int8_t three[] = {1, -2, 3};
    struct Case {
        const char* name;
        const int8_t* data;
        int32_t length;
        int32_t requested;
        std::vector<int8_t> expected;
    };
    // With a length of 0 the data pointer makes no difference: null and a real array both give an
    // empty array, not a null one.
    const Case cases[] = {
            {"null", nullptr, -1, -1, {-1}},
            {"empty", nullptr, 0, 0, {}},
            {"empty with data", three, 0, 0, {}},
            {"three bytes", three, 3, 3, {1, -2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        ASSERT_EQ(AParcel_writeByteArray(parcel.rawHandle(), c.data, c.length), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(parcel.rawHandle(), 77), STATUS_OK);
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        // The target starts with two bytes in it, so the empty cases pass only if the allocator
        // really ran and emptied it.
        RecordingTarget target;
        ASSERT_EQ(AParcel_readByteArray(parcel.rawHandle(), &target, recordingByteAllocator),
                  STATUS_OK);
        // The array is asked for by its bare length, even when that is 0, so the caller learns
        // that it is empty and not null.
        EXPECT_EQ(target.requested, std::vector<int32_t>{c.requested});
        EXPECT_EQ(target.bytes, c.expected);
        int32_t next = 0;
        EXPECT_EQ(AParcel_readInt32(parcel.rawHandle(), &next), STATUS_OK);
        EXPECT_EQ(next, 77);
    }
}

TEST_F(ParcelTest, RefusingAllocatorFailsTheReadAndLeavesThePosition) {
    struct Case {
        const char* name;
        bool isString;
        int32_t length;  // -1: null
        binder_status_t expected;
    };
    // Refusing a null means that the caller cannot take one, hence STATUS_UNEXPECTED_NULL.
    // Refusing a real length, 0 included, counts as failed allocation.
    const Case cases[] = {
            {"null string", true, -1, STATUS_UNEXPECTED_NULL},
            {"empty string", true, 0, STATUS_NO_MEMORY},
            {"string", true, 3, STATUS_NO_MEMORY},
            {"null array", false, -1, STATUS_UNEXPECTED_NULL},
            {"empty array", false, 0, STATUS_NO_MEMORY},
            {"array", false, 3, STATUS_NO_MEMORY},
    };
    const char text[] = "xyz";
    const int8_t bytes[] = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        if (c.isString) {
            // A string of length -1 needs a null pointer, since the writer refuses -1 with real
            // text. The array writer below takes -1 as null even with data.
            AParcel_writeString(parcel.rawHandle(), c.length < 0 ? nullptr : text, c.length);
        } else {
            AParcel_writeByteArray(parcel.rawHandle(), bytes, c.length);
        }
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        RecordingTarget target;
        target.accept = false;
        const binder_status_t status =
                c.isString
                        ? AParcel_readString(parcel.rawHandle(), &target, recordingStringAllocator)
                        : AParcel_readByteArray(parcel.rawHandle(), &target,
                                                recordingByteAllocator);
        EXPECT_EQ(status, c.expected);
        // The allocator is asked once and not again after it refuses.
        EXPECT_EQ(target.requested.size(), 1u);
        // The item is not consumed, so it can still be read again from the same place.
        EXPECT_EQ(AParcel_getDataPosition(parcel.rawHandle()), 0);
    }
}

TEST_F(ParcelTest, WritesRefuseInconsistentArguments) {
    ndk::OwnedAParcel parcel(AParcel_create());
    EXPECT_EQ(AParcel_writeString(parcel.rawHandle(), nullptr, 2), STATUS_UNEXPECTED_NULL);
    // A negative string length is valid only as -1 with a null pointer. With text, both -2 and -1
    // are refused.
    EXPECT_EQ(AParcel_writeString(parcel.rawHandle(), "ab", -2), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_writeString(parcel.rawHandle(), "ab", -1), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_writeByteArray(parcel.rawHandle(), nullptr, 2), STATUS_UNEXPECTED_NULL);
    // The bad length is reported ahead of the null pointer. With a valid length of 2 the pointer
    // is the error.
    EXPECT_EQ(AParcel_writeByteArray(parcel.rawHandle(), nullptr, -2), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_getDataSize(parcel.rawHandle()), 0) << "a refused write writes nothing";
    EXPECT_EQ(AParcel_writeInt32(nullptr, 1), STATUS_UNEXPECTED_NULL);
    int32_t value;
    // The parcel is empty here, yet the null target is what gets reported, so arguments are
    // checked before the data.
    EXPECT_EQ(AParcel_readInt32(parcel.rawHandle(), nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readInt32(nullptr, &value), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readString(parcel.rawHandle(), nullptr, nullptr), STATUS_UNEXPECTED_NULL);
}

TEST_F(ParcelTest, DataPositionStaysWithinTheData) {
    ndk::OwnedAParcel parcel(AParcel_create());
    AParcel_writeInt32(parcel.rawHandle(), 1);
    // A refused move leaves the position where the write put it, at 4.
    EXPECT_EQ(AParcel_setDataPosition(parcel.rawHandle(), -1), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 5), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_getDataPosition(parcel.rawHandle()), 4);
    // The end itself is a valid position, being where the next write goes. One past it is not.
    EXPECT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 4), STATUS_OK);
    EXPECT_EQ(AParcel_setDataPosition(parcel.rawHandle(), 0), STATUS_OK);
    // Writing before the end overwrites.
    AParcel_writeInt32(parcel.rawHandle(), 2);
    // Still four bytes: the second write replaced the first and was not appended.
    EXPECT_EQ(AParcel_getDataSize(parcel.rawHandle()), 4);
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    int32_t value = 0;
    AParcel_readInt32(parcel.rawHandle(), &value);
    EXPECT_EQ(value, 2);
}

// Each case lays raw int32 words into a parcel and reads one item from its start. The read
// fails with the exact code, does not call the allocator, leaves the target as it was and
// the position at 0.
TEST_F(ParcelTest, ReadsOfTruncatedOrMalformedDataFailWithoutTouchingTheTarget) {
    // Selects the read call that a case exercises in the switch below.
    enum class Read { kInt32, kBool, kString, kByteArray, kBinder, kStatusHeader };
    struct Case {
        const char* name;
        std::vector<int32_t> words;
        Read read;
        binder_status_t expected;
    };
    int32_t abcd;
    // Four text bytes as one word. Copying them keeps their order in memory whatever the byte
    // order of the machine.
    std::memcpy(&abcd, "abcd", 4);
    // With {4, abcd} the text fits, but the length needs five bytes with its NUL and only four
    // remain. With a second abcd there is room, but the byte after the text is 'a' and not NUL, so
    // the data is bad and not short. INT32_MAX must fail in the same way as 100, although adding
    // one for the NUL would overflow an int32. In the service error, the two zeros are an empty
    // message, its length and its padded NUL, so only the code is missing.
    const Case cases[] = {
            {"int32 from nothing", {}, Read::kInt32, STATUS_NOT_ENOUGH_DATA},
            {"bool from nothing", {}, Read::kBool, STATUS_NOT_ENOUGH_DATA},
            {"string length from nothing", {}, Read::kString, STATUS_NOT_ENOUGH_DATA},
            {"string length -2", {-2, 0}, Read::kString, STATUS_BAD_VALUE},
            {"string length INT32_MIN", {INT32_MIN}, Read::kString, STATUS_BAD_VALUE},
            {"string longer than the rest", {100, abcd}, Read::kString, STATUS_NOT_ENOUGH_DATA},
            {"string length INT32_MAX", {INT32_MAX, abcd}, Read::kString, STATUS_NOT_ENOUGH_DATA},
            {"string without room for its NUL", {4, abcd}, Read::kString, STATUS_NOT_ENOUGH_DATA},
            {"string without its NUL", {4, abcd, abcd}, Read::kString, STATUS_BAD_VALUE},
            {"array length -2", {-2, 0}, Read::kByteArray, STATUS_BAD_VALUE},
            {"array longer than the rest", {5, abcd}, Read::kByteArray, STATUS_NOT_ENOUGH_DATA},
            {"array length INT32_MAX", {INT32_MAX}, Read::kByteArray, STATUS_NOT_ENOUGH_DATA},
            {"binder from nothing", {}, Read::kBinder, STATUS_NOT_ENOUGH_DATA},
            {"binder from half a record", {1}, Read::kBinder, STATUS_NOT_ENOUGH_DATA},
            {"binder where plain data is", {1, 2}, Read::kBinder, STATUS_BAD_TYPE},
            {"binder tag without an object", {0x626e6472, 0}, Read::kBinder, STATUS_BAD_TYPE},
            {"status from nothing", {}, Read::kStatusHeader, STATUS_NOT_ENOUGH_DATA},
            {"status without its message",
             {EX_SECURITY},
             Read::kStatusHeader,
             STATUS_NOT_ENOUGH_DATA},
            {"status with a bad message", {EX_SECURITY, -5}, Read::kStatusHeader, STATUS_BAD_VALUE},
            {"service error without its code",
             {EX_SERVICE_SPECIFIC, 0, 0},
             Read::kStatusHeader,
             STATUS_NOT_ENOUGH_DATA},
            {"transaction failure as a header",
             {EX_TRANSACTION_FAILED, 0, 0},
             Read::kStatusHeader,
             STATUS_BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        for (int32_t word : c.words)
            ASSERT_EQ(AParcel_writeInt32(parcel.rawHandle(), word), STATUS_OK);
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        RecordingTarget target;
        int32_t intTarget = 42;
        // Starts as true, so a failing read that stored false would be noticed.
        bool boolTarget = true;
        // Both pointer targets start at an address that is only compared and never dereferenced.
        // Null would not do, because a read that cleared its target on failure would go unseen.
        AIBinder* binderTarget = reinterpret_cast<AIBinder*>(&target);
        AStatus* statusTarget = reinterpret_cast<AStatus*>(&target);
        binder_status_t status = STATUS_OK;
        switch (c.read) {
            case Read::kInt32:
                status = AParcel_readInt32(parcel.rawHandle(), &intTarget);
                break;
            case Read::kBool:
                status = AParcel_readBool(parcel.rawHandle(), &boolTarget);
                break;
            case Read::kString:
                status = AParcel_readString(parcel.rawHandle(), &target, recordingStringAllocator);
                break;
            case Read::kByteArray:
                status = AParcel_readByteArray(parcel.rawHandle(), &target, recordingByteAllocator);
                break;
            case Read::kBinder:
                status = AParcel_readStrongBinder(parcel.rawHandle(), &binderTarget);
                break;
            case Read::kStatusHeader:
                status = AParcel_readStatusHeader(parcel.rawHandle(), &statusTarget);
                break;
        }
        EXPECT_EQ(status, c.expected);
        EXPECT_TRUE(target.requested.empty()) << "the allocator ran before the checks";
        EXPECT_EQ(target.text, "untouched");
        EXPECT_EQ(target.bytes, (std::vector<int8_t>{9, 9}));
        EXPECT_EQ(intTarget, 42);
        EXPECT_TRUE(boolTarget);
        EXPECT_EQ(binderTarget, reinterpret_cast<AIBinder*>(&target));
        EXPECT_EQ(statusTarget, reinterpret_cast<AStatus*>(&target));
        // A failed read also gives back the words it had already passed, such as the length or the
        // exception code.
        EXPECT_EQ(AParcel_getDataPosition(parcel.rawHandle()), 0);
    }
}

TEST_F(ParcelTest, BinderInAParcelHoldsAStrongReferenceAndReadingGivesANewOne) {
    Probe probe;
    ndk::SpAIBinder binder = newProbe(probe);
    ndk::SpAIBinder read;
    {
        ndk::OwnedAParcel parcel(AParcel_create());
        ASSERT_EQ(AParcel_writeStrongBinder(parcel.rawHandle(), binder.rawHandle()), STATUS_OK);
        ASSERT_EQ(AParcel_writeStrongBinder(parcel.rawHandle(), nullptr), STATUS_OK);
        // One reference is ours and one is the parcel's. The null written after it adds none.
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), 2);
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        ASSERT_EQ(AParcel_readStrongBinder(parcel.rawHandle(), read.outParam()), STATUS_OK);
        EXPECT_EQ(read.rawHandle(), binder.rawHandle());
        // The read hands out a reference of its own and does not pass on the parcel's, so the
        // count goes from 2 to 3.
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), 3);
        // Starts non-null, so the null below must come from the read. It is a plain copy of the
        // pointer and owns no reference.
        AIBinder* null = binder.rawHandle();
        ASSERT_EQ(AParcel_readStrongBinder(parcel.rawHandle(), &null), STATUS_OK);
        EXPECT_EQ(null, nullptr);
    }
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), 2)
            << "the parcel's reference goes with it";
    // Overwriting a binder's record drops the parcel's reference to it.
    ndk::OwnedAParcel parcel(AParcel_create());
    AParcel_writeStrongBinder(parcel.rawHandle(), binder.rawHandle());
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    // Replaces only the first word of the binder's record, which is enough to end the parcel's
    // hold on the object. The count falls from 3 back to 2.
    AParcel_writeInt32(parcel.rawHandle(), 7);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.rawHandle()), 2);
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    AIBinder* none = nullptr;
    // The rest of the old record still follows the new word, so there are enough bytes. What fails
    // is that no binder belongs to them any more.
    EXPECT_EQ(AParcel_readStrongBinder(parcel.rawHandle(), &none), STATUS_BAD_TYPE);
    // Two references are still held, so the object must not have been destroyed at any point
    // above.
    EXPECT_EQ(probe.destroyed, 0);
}

TEST_F(ParcelTest, LargeDataRoundTrips) {
    std::vector<int8_t> big(100000);
    // The cast keeps the low byte, so i = 20 gives 140, stored as -116. Since 7 is odd the pattern
    // repeats only every 256 bytes, and neighbouring bytes always differ, so a copy shifted by a
    // few bytes would not match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int8_t>(i * 7);
    ndk::OwnedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeByteArray(parcel.rawHandle(), big.data(),
                                     static_cast<int32_t>(big.size())),
              STATUS_OK);
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    RecordingTarget target;
    ASSERT_EQ(AParcel_readByteArray(parcel.rawHandle(), &target, recordingByteAllocator),
              STATUS_OK);
    EXPECT_EQ(target.bytes, big);
}

}  // namespace
}  // namespace platform_test
