// The transport's self-contained pieces: instance names, the runtime directory and frame
// reassembly over a real socket pair.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/temp_dir.h>

#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/instance_name.h"
#include "socket/runtime_directory.h"
#include "socket/socket_io.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {
namespace {

// instanceNameProblem answers null for a valid name and a non-empty explanation otherwise; both
// halves of that contract are checked.
TEST(InstanceName, AcceptsPlainNamesAndRefusesEveryOtherShape) {
    struct Row {
        const char* name;
        bool valid;
    };
    // These two sit on either side of the length limit. They must outlive kRows, which keeps
    // pointers into them.
    const std::string longest(kMaxInstanceNameLength, 'a');
    const std::string tooLong(kMaxInstanceNameLength + 1, 'a');
    // Dots are refused only when a whole component is "." or "..", which a file system reads as a
    // directory; "..." is an ordinary name. The last row shows that bytes outside ASCII are
    // refused too.
    const Row kRows[] = {
            {"nfc", true},
            {"vendor.orvek.hardware.nfc.IOvNfc/default", true},
            {"a/b/c", true},
            {"A-Z_0.9", true},
            {"...", true},
            {longest.c_str(), true},
            {nullptr, false},
            {"", false},
            {tooLong.c_str(), false},
            {"/abs", false},
            {"trailing/", false},
            {"double//slash", false},
            {".", false},
            {"..", false},
            {"a/../b", false},
            {"a/./b", false},
            {"../escape", false},
            {"sp ace", false},
            {"tab\tname", false},
            {"at@sign", false},
            {"back\\slash", false},
            {"colon:name", false},
            {"star*", false},
            {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name == nullptr ? "(null)" : row.name);
        const char* problem = instanceNameProblem(row.name);
        if (row.valid) {
            // The streamed message is evaluated only when the check fails, and then problem is not
            // null.
            EXPECT_EQ(problem, nullptr) << problem;
        } else {
            ASSERT_NE(problem, nullptr);
            EXPECT_NE(std::strlen(problem), 0u);
        }
    }
}

// A service has two file names: a socket name of fixed length and a listing name that can be
// turned back into the instance name.
TEST(InstanceName, FileNamesStayInOneDirectoryAndListingsRoundTrip) {
    const std::string longest(kMaxInstanceNameLength, 'a');
    for (const char* name :
         {"nfc", "vendor.orvek.hardware.nfc.IOvNfc/default", "a/b/c", longest.c_str()}) {
        SCOPED_TRACE(name);
        const std::string socket = serviceSocketName(name);
        const std::string listing = serviceListingName(name);
        for (const std::string& file : {socket, listing}) {
            // A slash left in would turn the file name into a path through a subdirectory.
            EXPECT_EQ(file.find('/'), std::string::npos);
        }
        EXPECT_EQ(socket.rfind(kServiceSocketPrefix, 0), 0u);
        // Sixteen characters follow the prefix even for the longest instance name, so the name's
        // length cannot push the socket's path over the address limit.
        EXPECT_EQ(socket.size(), kServiceSocketPrefix.size() + 16) << "short whatever the name";
        EXPECT_EQ(listing.rfind(kServiceListingPrefix, 0), 0u);
        EXPECT_EQ(instanceFromListingName(listing), std::optional<std::string>(name));
        // Socket names do not lead back to an instance, so reading a directory's entries yields
        // names from the listings alone.
        EXPECT_EQ(instanceFromListingName(socket), std::nullopt);
    }
    // The slash becomes '@', a character that instance names may not contain, so turning it back
    // is unambiguous: "svc.a@b" can only mean "a/b".
    EXPECT_EQ(serviceListingName("a/b"), "svc.a@b");
    EXPECT_NE(serviceSocketName("a/b"), serviceSocketName("a/c"));
    // The name must be repeatable, since whoever looks up a service has to arrive at the same
    // socket as its publisher.
    EXPECT_EQ(serviceSocketName("a/b"), serviceSocketName("a/b"));
    // The prefix alone is not enough, as what follows must decode to a valid name: "svc.a@@b"
    // would give "a//b", "svc.@a" would give "/a" and "svc.." would give ".". A raw slash is
    // refused as well.
    for (const char* file :
         {"proc.12.ab", "tmp.x", "svc.", "svc.a@@b", "svc.@a", "svc.a/b", "svc..", "nfc"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(instanceFromListingName(file), std::nullopt);
    }
}

// The setting is used as it stands, while the XDG directory gets a subdirectory. Only the /tmp
// fallback carries the user id, because /tmp is shared between users.
TEST(RuntimeDirectory, ChoosesTheSettingThenXdgThenTmp) {
    EXPECT_EQ(chooseRuntimeDirectory("/x/dir", "/run/user/5", 5), "/x/dir");
    EXPECT_EQ(chooseRuntimeDirectory("", "/run/user/5", 5), "/run/user/5/orvek-binder");
    EXPECT_EQ(chooseRuntimeDirectory(nullptr, "/run/user/5", 5), "/run/user/5/orvek-binder");
    EXPECT_EQ(chooseRuntimeDirectory(nullptr, "", 5), "/tmp/orvek-binder-5");
    EXPECT_EQ(chooseRuntimeDirectory(nullptr, nullptr, 1000), "/tmp/orvek-binder-1000");
}

class RuntimeDirectoryPrepare : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(root_, "") << directory_.error(); }

    orvek_test::TempDir directory_{"transport-dir"};
    // Depends on directory_ being declared, and so initialised, first.
    const std::string root_ = directory_.path();
};

TEST_F(RuntimeDirectoryPrepare, CreatesAMissingDirectoryWithMode0700EvenUnderAWideUmask) {
    const std::string dir = root_ + "/binder";
    // With no umask, a directory requested with wider permissions would really get them and show
    // up below. The umask belongs to the whole process, so it is restored before any assertion can
    // leave the test.
    const mode_t previous = ::umask(0);
    const char* problem = prepareRuntimeDirectory(dir, ::geteuid());
    ::umask(previous);
    ASSERT_EQ(problem, nullptr) << problem;
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a directory would not pass as one.
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits, which must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(prepareRuntimeDirectory(dir, ::geteuid()), nullptr) << "a second use must accept it";
}

TEST_F(RuntimeDirectoryPrepare, RefusesUnsafeOrUnusableDirectories) {
    const std::string wideOpen = root_ + "/wide";
    ASSERT_EQ(::mkdir(wideOpen.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(wideOpen.c_str(), 0755), 0);
    const std::string target = root_ + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    const std::string link = root_ + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string file = root_ + "/file";
    UniqueFd created(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(created.valid());
    // This one component is already as long as the longest socket path, so no file name could fit
    // behind it.
    const std::string longPath = root_ + "/" + std::string(kMaxSocketPathLength, 'd');

    struct Row {
        std::string path;
        uid_t owner;
    };
    // The target row is a good directory with the wrong expected owner, which tests foreign
    // ownership without needing root. The last row's parent does not exist, so a path missing more
    // than its final component is refused.
    const Row kRows[] = {
            {wideOpen, ::geteuid()},
            {link, ::geteuid()},
            {file, ::geteuid()},
            {"relative/dir", ::geteuid()},
            {longPath, ::geteuid()},
            {target, ::geteuid() + 1},
            {root_ + "/missing/parent", ::geteuid()},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.path);
        // Only the presence of a problem matters here; the exact wording is checked in
        // service_problem_test.cpp.
        EXPECT_NE(prepareRuntimeDirectory(row.path, row.owner), nullptr);
    }
    // The control case: with the right owner the same directory is accepted, so the refusals above
    // came from the owner and from the link.
    EXPECT_EQ(prepareRuntimeDirectory(target, ::geteuid()), nullptr);
}

TEST(SocketPathFits, CountsTheSeparatorAndTheTerminator) {
    const std::string dir(50, 'd');
    // 50 characters, one separator and kMaxSocketPathLength - 51 more make exactly
    // kMaxSocketPathLength, which still fits. The next line is one character longer and does not.
    EXPECT_TRUE(socketPathFits(dir, std::string(kMaxSocketPathLength - 51, 'f')));
    EXPECT_FALSE(socketPathFits(dir, std::string(kMaxSocketPathLength - 50, 'f')));
}

// Frames over a real socket pair, written as a peer would.
class Frames : public ::testing::Test {
protected:
    // A stream socket keeps no message boundaries, so the reader has to find the frames itself.
    // RefusesWhatNoWellBehavedPeerSends calls this again for each row, replacing both ends.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        writer_.reset(fds[0]);
        reader_.reset(fds[1]);
    }

    // Fields not set here keep FrameHeader's defaults, so the result is a valid header in which a
    // test can spoil a single field.
    static FrameHeader header(FrameType type, uint32_t length, uint32_t code = 0) {
        FrameHeader h;
        h.type = static_cast<uint16_t>(type);
        h.length = length;
        h.code = code;
        return h;
    }

    // Writes past sendFrame, so a test can send partial or malformed frames. A failed ASSERT
    // leaves only this helper, not the calling test.
    void writeRaw(const void* bytes, size_t size) {
        ASSERT_EQ(::write(writer_.get(), bytes, size), static_cast<ssize_t>(size));
    }

    UniqueFd writer_;
    UniqueFd reader_;
    FrameReader frames_{64};
};

TEST_F(Frames, ReassemblesFramesSplitAnywhereAndSeveralPerRead) {
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 3; ++i) {
        // Lengths 100, 101 and 102 with the fillers a, b and c make any mix-up between
        // neighbouring frames visible.
        std::vector<uint8_t> payload(100 + i, static_cast<uint8_t>('a' + i));
        FrameHeader h = header(FrameType::kTransaction, static_cast<uint32_t>(payload.size()), i);
        // The header travels as its bytes in memory, with no conversion of byte order.
        const auto* raw = reinterpret_cast<const uint8_t*>(&h);
        stream.insert(stream.end(), raw, raw + sizeof h);
        stream.insert(stream.end(), payload.begin(), payload.end());
    }
    // First byte by byte, then the rest at once.
    for (size_t i = 0; i < 40; ++i) writeRaw(&stream[i], 1);
    // This one write holds the end of the first frame and the two others whole. Everything is
    // written before the first read, so the stream has to stay small enough for the socket's
    // buffer.
    writeRaw(stream.data() + 40, stream.size() - 40);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Frame frame;
        // The same FrameReader must serve all three reads, because it may already hold bytes of
        // the frames that follow.
        ASSERT_EQ(frames_.readFrame(reader_.get(), &frame), STATUS_OK);
        EXPECT_EQ(frame.header.code, i);
        ASSERT_EQ(frame.header.length, 100 + i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.payload), frame.header.length),
                  std::string(100 + i, static_cast<char>('a' + i)));
    }
    // Three frames in and three out, so anything left over would mean that a boundary was
    // misjudged.
    EXPECT_FALSE(frames_.hasBufferedBytes());
}

TEST_F(Frames, DeliversTheDescriptorsSentWithAFrame) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    FrameHeader h = header(FrameType::kTransaction, 4);
    // The header must announce the descriptors that travel with it; a count without descriptors is
    // refused, as a later test shows.
    h.fdCount = 1;
    const int fd = writeEnd.get();
    ASSERT_EQ(sendFrame(writer_.get(), h, "abcd", 4, &fd, 1), STATUS_OK);
    Frame frame;
    ASSERT_EQ(frames_.readFrame(reader_.get(), &frame), STATUS_OK);
    ASSERT_TRUE(frame.fds[0].valid());
    // The received descriptor is a new number for the same pipe end, so comparing numbers would
    // prove nothing. A byte written through it and read from the original pipe does.
    ASSERT_EQ(::write(frame.fds[0].get(), "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(readEnd.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST_F(Frames, RefusesWhatNoWellBehavedPeerSends) {
    struct Row {
        const char* what;
        FrameHeader header;
    };
    // Each header begins valid and breaks one rule, so the refusal can be traced to that rule.
    FrameHeader badMagic = header(FrameType::kReply, 0);
    badMagic.magic = 0x12345678;
    // The announced payload never arrives and the writer stays open, so a reader that waited for
    // it before checking the length would hang here.
    FrameHeader oversized = header(FrameType::kTransaction, kMaxFramePayload + 1);
    FrameHeader unknownType = header(FrameType::kReply, 0);
    unknownType.type = 99;
    FrameHeader tooManyFds = header(FrameType::kTransaction, 0);
    tooManyFds.fdCount = kMaxFdsPerFrame + 1;
    FrameHeader missingFds = header(FrameType::kTransaction, 0);
    missingFds.fdCount = 1;
    // One forward entry does not fit into a payload of 8 bytes, so the table would run past its
    // end.
    FrameHeader forwardTableTooLong = header(FrameType::kReply, 8);
    forwardTableTooLong.forwardCount = 1;
    const Row kRows[] = {{"bad magic", badMagic},
                         {"oversized", oversized},
                         {"unknown type", unknownType},
                         {"too many fds", tooManyFds},
                         {"descriptors announced, none sent", missingFds},
                         {"forward table past the payload", forwardTableTooLong}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // Each row needs a new pair and a new reader, as bytes left from a refused frame would
        // otherwise be taken for the next header.
        SetUp();
        frames_ = FrameReader(64);
        // The 8 zero bytes after the header are the full payload that the forward table row
        // announces, so that row fails on its table and not on missing data.
        std::vector<uint8_t> bytes(sizeof row.header + 8, 0);
        std::memcpy(bytes.data(), &row.header, sizeof row.header);
        writeRaw(bytes.data(), bytes.size());
        Frame frame;
        EXPECT_EQ(frames_.readFrame(reader_.get(), &frame), STATUS_BAD_VALUE);
    }
}

TEST_F(Frames, TheEndOfTheStreamIsADeadObjectEvenMidFrame) {
    // Promises 10 bytes of payload, of which none follow before the writer closes.
    FrameHeader h = header(FrameType::kReply, 10);
    writeRaw(&h, sizeof h);
    writer_.reset();
    Frame frame;
    EXPECT_EQ(frames_.readFrame(reader_.get(), &frame), STATUS_DEAD_OBJECT);
}

TEST_F(Frames, WritingToAClosedPeerIsADeadObjectWithoutSigpipe) {
    // With the other end closed, the kernel answers a write with EPIPE, which sendFrame has to
    // report as a status.
    reader_.reset();
    // SIGPIPE's default action would end this test process.
    std::vector<uint8_t> payload(1024, 0);
    EXPECT_EQ(sendFrame(writer_.get(), header(FrameType::kTransaction, 1024), payload.data(),
                        payload.size()),
              STATUS_DEAD_OBJECT);
}

TEST_F(Frames, ALargeFrameCrossesWhole) {
    std::vector<uint8_t> payload(kMaxFramePayload);
    // Multiplying by 7 gives a pattern that repeats only every 256 bytes, so lost, doubled or
    // shifted chunks are likely to show; at index 37, for example, 259 wraps to 3.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    // The writer blocks until the reader drains, so it runs beside it.
    std::thread writer([&] {
        EXPECT_EQ(sendFrame(writer_.get(),
                            header(FrameType::kTransaction, static_cast<uint32_t>(payload.size())),
                            payload.data(), payload.size()),
                  STATUS_OK);
    });
    Frame frame;
    ASSERT_EQ(frames_.readFrame(reader_.get(), &frame), STATUS_OK);
    // The thread uses payload and writer_ by reference, so it must finish before they go away.
    writer.join();
    ASSERT_EQ(frame.header.length, payload.size());
    EXPECT_EQ(std::memcmp(frame.payload, payload.data(), payload.size()), 0);
}

}  // namespace
}  // namespace binder_host::ipc
