// The buffers kept across calls: a ByteBuffer's growth, and the large buffers the process
// keeps within their bounds and frees once unused.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "byte_buffer.h"
#include "parcel.h"
#include "spares.h"

namespace binder_host {
namespace {

TEST(ByteBufferTest, GrowthKeepsWhatItIsAskedToKeep) {
    ByteBuffer buffer;
    buffer.resize(5);
    std::memcpy(buffer.data(), "abcde", 5);
    buffer.reserve(1 << 20, 3);  // grown: the first three kept, the size cut to them
    EXPECT_GE(buffer.capacity(), size_t{1} << 20);
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(std::memcmp(buffer.data(), "abc", 3), 0);
    buffer.append("xy", 2);
    EXPECT_EQ(buffer.size(), 5u);
    EXPECT_EQ(std::memcmp(buffer.data(), "abcxy", 5), 0);
    const uint8_t* storage = buffer.data();
    buffer.reserve(100, 0);  // large enough already: untouched
    EXPECT_EQ(buffer.data(), storage);
    ByteBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(moved.data(), storage);
}

// Waits for the kept buffers to be freed, asking as the looper does.
bool keptBuffersFreedWithin(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        releaseIdleBuffers();
        if (keptLargeBufferBytes() == 0) return true;
        const int wait = msUntilIdleBuffer();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 ? 1 : wait + 1));
    }
    return keptLargeBufferBytes() == 0;
}

TEST(LargeBuffersTest, TheProcessKeepsThemWithinItsBoundsAndFreesThemOnceUnused) {
    ASSERT_TRUE(keptBuffersFreedWithin(std::chrono::milliseconds(5 * kKeptLargeBufferIdleMs)));
    EXPECT_EQ(msUntilIdleBuffer(), -1) << "nothing kept, nothing to wake for";
    // More than the process keeps, of either bound: what does not fit is freed at once.
    constexpr size_t kSize = 3 * 1024 * 1024;
    for (size_t i = 0; i < kMaxKeptLargeBufferBytes / kSize + 2; ++i) {
        ByteBuffer buffer;
        buffer.reserve(kSize, 0);
        giveSpareBuffer(buffer);
        EXPECT_EQ(buffer.capacity(), 0u) << "kept or freed, the giver holds nothing";
        EXPECT_LE(keptLargeBufferBytes(), kMaxKeptLargeBufferBytes);
    }
    EXPECT_EQ(keptLargeBufferBytes(), kMaxKeptLargeBufferBytes / kSize * kSize);
    for (size_t i = 0; i < kMaxKeptLargeBuffers + 4; ++i) {
        ByteBuffer buffer;
        buffer.reserve(kMaxSpareBufferCapacity + 1, 0);
        giveSpareBuffer(buffer);
    }
    EXPECT_LE(keptLargeBufferBytes(), kMaxKeptLargeBufferBytes);

    // Taken again: the smallest large enough, and none when none is.
    ByteBuffer taken;
    takeSpareBuffer(&taken, kSize);
    EXPECT_EQ(taken.capacity(), kSize);
    ByteBuffer none;
    takeSpareBuffer(&none, kSize + 1);
    EXPECT_EQ(none.capacity(), 0u);
    giveSpareBuffer(taken);

    // Unused for kKeptLargeBufferIdleMs: freed, so an idle process holds none.
    const int wait = msUntilIdleBuffer();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, kKeptLargeBufferIdleMs + 1);
    EXPECT_TRUE(keptBuffersFreedWithin(std::chrono::milliseconds(5 * kKeptLargeBufferIdleMs)));
}

TEST(LargeBuffersTest, AParcelMadeAgainTakesTheBufferTheLastOneLeft) {
    ASSERT_TRUE(keptBuffersFreedWithin(std::chrono::milliseconds(5 * kKeptLargeBufferIdleMs)));
    const std::vector<int8_t> bytes(512 * 1024, 3);
    const uint8_t* first = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        AParcel parcel;
        ASSERT_EQ(parcel.writeInt32(1), STATUS_OK);  // a small start, grown past the spares'
        ASSERT_EQ(parcel.writeByteArray(bytes.data(), static_cast<int32_t>(bytes.size())),
                  STATUS_OK);
        ASSERT_EQ(parcel.dataSize(), 8 + bytes.size());
        if (round == 0) first = parcel.data();
        EXPECT_EQ(parcel.data(), first) << "a fresh buffer: fresh pages on every call";
        int32_t value = 0;
        ASSERT_EQ(parcel.setPosition(0), STATUS_OK);
        ASSERT_EQ(parcel.readInt32(&value), STATUS_OK);
        EXPECT_EQ(value, 1);
    }
    EXPECT_GT(keptLargeBufferBytes(), bytes.size());
}

}  // namespace
}  // namespace binder_host
