// The wire form of parcels, through a counting codec: round trips with binders and file
// descriptors, malformed messages, and codec failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/live_count_test.h>

#include "binder.h"
#include "hooks.h"
#include "parcel.h"
#include "wire.h"

namespace binder_host {
namespace {

constexpr uint32_t kFakeBinderKind = 7;

// Sends binders as indexes into its own table and fds as their numbers; counts decodes,
// and can be told to fail the n-th decode.
class CountingCodec : public WireCodec {
public:
    // The value is the binder's index in `sent`, 0 for the first. The table takes no reference, so
    // the binder must stay alive until decoding is done.
    binder_status_t encodeBinder(AIBinder* binder, WireObject* object) override {
        object->kind = kFakeBinderKind;
        object->value = sent.size();
        sent.push_back(binder);
        return STATUS_OK;
    }
    // The count goes up before anything is checked, so failed calls are counted too and
    // failDecodeNumber starts at 1. On success the added reference passes to the caller.
    binder_status_t decodeBinder(const WireObject& object, AIBinder** binder) override {
        ++decodes;
        if (decodes == failDecodeNumber) return STATUS_DEAD_OBJECT;
        if (object.kind != kFakeBinderKind || object.value >= sent.size()) return STATUS_BAD_VALUE;
        *binder = sent[object.value];
        (*binder)->incStrong();
        return STATUS_OK;
    }
    binder_status_t encodeFd(int fd, WireObject* object) override {
        object->value = static_cast<uint64_t>(fd);
        return STATUS_OK;
    }
    // Shares the counter with decodeBinder, so the n-th decode is counted over both kinds. The dup
    // gives the receiver a descriptor of its own.
    binder_status_t decodeFd(const WireObject& object, int* fd) override {
        ++decodes;
        if (decodes == failDecodeNumber) return STATUS_DEAD_OBJECT;
        *fd = ::dup(static_cast<int>(object.value));
        return *fd >= 0 ? STATUS_OK : STATUS_BAD_VALUE;
    }

    std::vector<AIBinder*> sent;
    int decodes = 0;
    int failDecodeNumber = -1;
};

const AIBinder_Class* plainClass() {
    static const AIBinder_Class* clazz = defineClass("test.wire.IPlain", nullptr, nullptr, nullptr);
    return clazz;
}

class WireTest : public orvek_test::LiveCountTest {
protected:
    // The base is set up first and torn down last, so the binder's whole life falls between the
    // two and it is not taken for a leak.
    void SetUp() override {
        LiveCountTest::SetUp();
        binder_ = LocalBinder::create(plainClass(), nullptr);
    }
    void TearDown() override {
        // The 1 is the reference from LocalBinder::create. The test's parcels are gone by now, so
        // a reference left behind by a decode would show as 2.
        EXPECT_EQ(binder_->strongCount(), 1) << "a decode leaked or over-released a reference";
        binder_->decStrong();
        LiveCountTest::TearDown();
    }

    // Fills parcel with an int32, a binder, a string, a duplicate of fd and a null binder,
    // and encodes it. The parcel owns the descriptor the encoding names, so it must outlive
    // the decode.
    std::vector<uint8_t> encodeSample(AParcel& parcel, CountingCodec& codec, int fd) {
        parcel.writeInt32(5);
        parcel.writeStrongBinder(binder_);
        parcel.writeString("hi", 2);
        parcel.writeDupFd(fd);
        parcel.writeStrongBinder(nullptr);
        ByteBuffer bytes;
        EXPECT_EQ(encodeParcel(parcel, codec, &bytes), STATUS_OK);
        return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
    }

    LocalBinder* binder_ = nullptr;
};

TEST_F(WireTest, ParcelRoundTripsWithItsObjects) {
    CountingCodec codec;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    AParcel sample;
    const std::vector<uint8_t> bytes = encodeSample(sample, codec, fd);
    AParcel decoded;
    ASSERT_EQ(decodeParcel(bytes.data(), bytes.size(), codec, &decoded), STATUS_OK);
    // The binder and the fd. The null binder has no table entry, so the codec is not asked about
    // it.
    EXPECT_EQ(codec.decodes, 2);
    EXPECT_EQ(decoded.position(), 0u);

    int32_t value = 0;
    ASSERT_EQ(decoded.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 5);
    AIBinder* binder = nullptr;
    ASSERT_EQ(decoded.readStrongBinder(&binder), STATUS_OK);
    EXPECT_EQ(binder, binder_);
    // readStrongBinder handed out a reference of its own; kept, it would fail the count in
    // TearDown.
    binder->decStrong();
    std::string_view text;
    bool isNull = true;
    ASSERT_EQ(decoded.readStringView(&text, &isNull), STATUS_OK);
    EXPECT_EQ(text, "hi");
    int received = -1;
    ASSERT_EQ(decoded.readFd(&received), STATUS_OK);
    struct stat sent {
    }, got{};
    ASSERT_EQ(::fstat(fd, &sent), 0);
    ASSERT_EQ(::fstat(received, &got), 0);
    EXPECT_NE(received, fd) << "the decoded parcel owns its own descriptor";
    EXPECT_EQ(sent.st_ino, got.st_ino);
    // `binder` still holds the earlier pointer, so the null seen next must come from this read.
    ASSERT_EQ(decoded.readStrongBinder(&binder), STATUS_OK);
    EXPECT_EQ(binder, nullptr);
    EXPECT_EQ(decoded.position(), decoded.dataSize());
    ::close(fd);
}

// Offsets into the sample's encoding: the header, 36 data bytes (int32 at 0, binder record
// at 4, string at 12, fd record at 20, null binder record at 28), then two table entries.
constexpr size_t kDataSizeField = 0;
constexpr size_t kCountField = 4;
constexpr size_t kFirstEntry = kWireHeaderSize + 36;
constexpr size_t kSecondEntry = kFirstEntry + kWireObjectSize;

// Copies the value in host byte order, whatever the alignment of `at`. The caller keeps at + 4
// within the buffer.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Each case damages a fresh copy of one valid message. STATUS_BAD_VALUE with no decode at all
// shows that the whole message is checked first, so a refusal has no references or descriptors to
// undo.
TEST_F(WireTest, MalformedMessagesAreRefusedBeforeAnyObjectIsTranslated) {
    struct Case {
        const char* name;
        void (*mutate)(std::vector<uint8_t>&);
    };
    // Offsets count from the start of the data: 6 is not a multiple of 4, 40 lies past the 36
    // bytes, and 0 names the plain int32. The count of 3 asks for one entry more than the two
    // present.
    const Case cases[] = {
            {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
            {"half a header", [](std::vector<uint8_t>& b) { b.resize(7); }},
            {"truncated table", [](std::vector<uint8_t>& b) { b.pop_back(); }},
            {"trailing byte", [](std::vector<uint8_t>& b) { b.push_back(0); }},
            {"data size past the end",
             [](std::vector<uint8_t>& b) { put32(b, kDataSizeField, 1000); }},
            {"data size beyond any parcel",
             [](std::vector<uint8_t>& b) { put32(b, kDataSizeField, 0x80000000u); }},
            {"object count past the end",
             [](std::vector<uint8_t>& b) { put32(b, kCountField, 3); }},
            {"huge object count",
             [](std::vector<uint8_t>& b) { put32(b, kCountField, 0xffffffffu); }},
            {"misaligned offset", [](std::vector<uint8_t>& b) { put32(b, kFirstEntry, 6); }},
            {"offset past the data", [](std::vector<uint8_t>& b) { put32(b, kFirstEntry, 40); }},
            {"offset at plain data", [](std::vector<uint8_t>& b) { put32(b, kFirstEntry, 0); }},
            {"offsets out of order",
             [](std::vector<uint8_t>& b) {
                 put32(b, kFirstEntry, 20);
                 put32(b, kSecondEntry, 4);
             }},
            {"two entries for one record",
             [](std::vector<uint8_t>& b) {
                 // Turns the second entry into another binder entry for offset 4, which by itself
                 // would match its record.
                 put32(b, kSecondEntry, 4);
                 put32(b, kSecondEntry + 4, 1);
             }},
            {"unknown object type", [](std::vector<uint8_t>& b) { put32(b, kFirstEntry + 4, 3); }},
            {"fd entry on a binder record",
             [](std::vector<uint8_t>& b) { put32(b, kFirstEntry + 4, 2); }},
            {"reserved field set", [](std::vector<uint8_t>& b) { put32(b, kFirstEntry + 12, 1); }},
    };
    CountingCodec codec;
    AParcel sample;
    const std::vector<uint8_t> valid = encodeSample(sample, codec, STDERR_FILENO);
    // Pins the layout: if it moved, the put32 calls would hit other fields than the case names
    // say.
    ASSERT_EQ(valid.size(), kSecondEntry + kWireObjectSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = valid;
        c.mutate(bytes);
        codec.decodes = 0;
        AParcel decoded;
        EXPECT_EQ(decodeParcel(bytes.data(), bytes.size(), codec, &decoded), STATUS_BAD_VALUE);
        EXPECT_EQ(codec.decodes, 0);
    }
}

// Decode 1 takes a reference on the binder, decode 2 fails, and the codec's own STATUS_DEAD_OBJECT
// comes back instead of STATUS_BAD_VALUE.
TEST_F(WireTest, CodecFailureFailsTheDecodeAndReleasesWhatWasTranslated) {
    CountingCodec codec;
    AParcel sample;
    const std::vector<uint8_t> bytes = encodeSample(sample, codec, STDERR_FILENO);
    codec.failDecodeNumber = 2;  // the fd, after the binder has been translated
    {
        AParcel decoded;
        EXPECT_EQ(decodeParcel(bytes.data(), bytes.size(), codec, &decoded), STATUS_DEAD_OBJECT);
    }
    // TearDown checks that the binder's reference went with the parcel.
}

TEST_F(WireTest, EncodeReusesTheBuffer) {
    CountingCodec codec;
    ByteBuffer bytes;
    bytes.resize(4096);
    std::memset(bytes.data(), 0xee, bytes.size());
    const uint8_t* storage = bytes.data();
    AParcel parcel;
    parcel.writeInt32(1);
    ASSERT_EQ(encodeParcel(parcel, codec, &bytes), STATUS_OK);
    EXPECT_EQ(bytes.size(), kWireHeaderSize + 4);
    EXPECT_EQ(bytes.data(), storage);
}

}  // namespace
}  // namespace binder_host
