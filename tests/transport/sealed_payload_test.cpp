// The sealed payload's two halves alone: the threshold a process reads, and which memfds a
// receiver takes bytes from.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "socket/frame.h"
#include "socket/sealed_payload.h"

namespace binder_host::ipc {
namespace {

// The whole text must be digits. "0x100" and "12 " start with a number but carry more after it, so
// they count as unusable and give the default, not 0 or 12. A count too large for the type is
// still a number, so it is held to kMaxFramePayload instead. "0" is a real threshold, not a
// missing one.
TEST(SealedPayloadTest, TheThresholdIsADecimalByteCountOrTheDefault) {
    struct Row {
        const char* text;
        size_t threshold;
    };
    const Row kRows[] = {
            {nullptr, kDefaultSealedPayloadThreshold},
            {"", kDefaultSealedPayloadThreshold},
            {"262144", 262144},
            {"0", 0},
            {"0x100", kDefaultSealedPayloadThreshold},
            {"-1", kDefaultSealedPayloadThreshold},
            {"12 ", kDefaultSealedPayloadThreshold},
            {"99999999999999999999999", kMaxFramePayload},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.text == nullptr ? "unset" : row.text);
        EXPECT_EQ(sealedThresholdFromText(row.text), row.threshold);
    }
    EXPECT_GE(kDefaultSealedPayloadThreshold, kMaxFramePayload) << "by default none is sealed";
}

TEST(SealedPayloadTest, OnlyAMemfdSealedAgainstEveryChangeOfTheAnnouncedSizeIsRead) {
    std::vector<uint8_t> bytes(100 * 1024);
    // The pattern starts 7, 38, 69 and changes at each byte, so a zeroed buffer or one shifted by
    // a byte cannot pass the comparison below.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    UniqueFd sealed;
    ASSERT_EQ(sealPayload(bytes.data(), bytes.size(), &sealed), STATUS_OK);
    // Compared for equality: an extra seal would fail here as well as a missing one.
    ASSERT_EQ(::fcntl(sealed.get(), F_GET_SEALS), requiredSeals());

    ByteBuffer read;
    ASSERT_TRUE(readSealedPayload(sealed.get(), bytes.size(), &read));
    ASSERT_EQ(read.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.data())) << "byte for byte";
    EXPECT_FALSE(readSealedPayload(sealed.get(), bytes.size() + 1, &read)) << "another size";
    EXPECT_FALSE(readSealedPayload(sealed.get(), bytes.size() - 1, &read)) << "another size";

    // Each seal missing in turn, and one opened for writing only.
    const int kSeals[] = {F_SEAL_WRITE, F_SEAL_GROW, F_SEAL_SHRINK, F_SEAL_SEAL};
    for (const int missing : kSeals) {
        SCOPED_TRACE(missing);
        UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        // The bytes have to be written first, since F_SEAL_WRITE would refuse the write. The size
        // is right and the other required seals are on, so only the missing one can explain a
        // refusal.
        ASSERT_EQ(::fcntl(fd.get(), F_ADD_SEALS, requiredSeals() & ~missing), 0);
        EXPECT_FALSE(readSealedPayload(fd.get(), bytes.size(), &read));
    }
    const std::string path = "/proc/self/fd/" + std::to_string(sealed.get());
    // Opening through /proc gives a second description of the same memfd, with its seals and size
    // unchanged; only the access mode differs.
    UniqueFd writeOnly(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writeOnly.valid());
    EXPECT_FALSE(readSealedPayload(writeOnly.get(), bytes.size(), &read)) << "write-only";
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd in(ends[0]), out(ends[1]);
    // A pipe reports size 0, so announcing 0 keeps a size mismatch from being the reason.
    EXPECT_FALSE(readSealedPayload(in.get(), 0, &read)) << "a pipe is no memfd";
}

TEST(SealedPayloadTest, OnlyAParcelsFrameMayAnnounceASealedPayloadAndThenNothingInline) {
    struct Row {
        const char* what;
        FrameType type;
        uint32_t length;
        uint16_t fdCount;
        uint32_t sealedLength;
        bool wellFormed;
    };
    // Each refused row breaks one rule and keeps the others: the grant has its descriptor and no
    // inline bytes, so only its type can refuse it.
    const Row kRows[] = {
            {"a request, sealed", FrameType::kTransaction, 0, 1, 4096, true},
            {"a reply, sealed", FrameType::kReply, 0, 2, 4096, true},
            {"sealed and inline bytes", FrameType::kTransaction, 8, 1, 4096, false},
            {"no descriptor for the memfd", FrameType::kReply, 0, 0, 4096, false},
            {"a grant, sealed", FrameType::kGrant, 0, 1, 8, false},
            {"a release, sealed", FrameType::kRelease, 0, 1, 8, false},
            {"more than a frame holds", FrameType::kTransaction, 0, 1,
             static_cast<uint32_t>(kMaxFramePayload + 1), false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        FrameHeader header;
        header.type = static_cast<uint16_t>(row.type);
        header.length = row.length;
        header.fdCount = row.fdCount;
        header.sealedLength = row.sealedLength;
        EXPECT_EQ(isWellFormed(header), row.wellFormed);
    }
}

}  // namespace
}  // namespace binder_host::ipc
