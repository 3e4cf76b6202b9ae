// The bounds the transport's pieces keep whatever a peer sends or withholds: the frame
// reader's memory, the serving pool's caps, and a lifeline that takes nothing.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/poll_resumed.h>

#include "socket/call_links.h"
#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/peer.h"
#include "socket/serving_pool.h"
#include "socket/socket_io.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

struct SocketPair {
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            near.reset(fds[0]);
            far.reset(fds[1]);
        }
    }
    UniqueFd near;
    UniqueFd far;
};

void writeAll(int fd, const void* bytes, size_t size) {
    ASSERT_EQ(::write(fd, bytes, size), static_cast<ssize_t>(size));
}

FrameHeader transactionHeader(uint32_t length) {
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kTransaction);
    header.length = length;
    return header;
}

TEST(FrameReaderMemory, GrowsWithTheBytesReceivedNeverWithTheLengthClaimed) {
    SocketPair pair;
    FrameReader reader;
    const FrameHeader header = transactionHeader(1024 * 1024);
    writeAll(pair.far.get(), &header, sizeof header);
    Frame frame;
    ASSERT_EQ(reader.fill(pair.near.get(), /*wait=*/true), STATUS_OK);
    ASSERT_EQ(reader.next(&frame), FrameReader::Parse::kNeedMore);
    // Byte by byte, each in a read of its own: every read sees the claim.
    for (int i = 0; i < 3; ++i) {
        writeAll(pair.far.get(), "x", 1);
        ASSERT_EQ(reader.fill(pair.near.get(), /*wait=*/true), STATUS_OK);
        ASSERT_EQ(reader.next(&frame), FrameReader::Parse::kNeedMore);
    }
    const size_t initial = FrameReader().capacity();
    EXPECT_EQ(reader.capacity(), initial) << "35 bytes fit the initial buffer";

    // What does arrive may double it, no more.
    std::vector<uint8_t> more(3 * initial, 'y');
    writeAll(pair.far.get(), more.data(), more.size());
    pollfd entry{pair.near.get(), POLLIN, 0};
    while (::poll(&entry, 1, 0) == 1) {
        ASSERT_EQ(reader.fill(pair.near.get(), /*wait=*/false), STATUS_OK);
        ASSERT_EQ(reader.next(&frame), FrameReader::Parse::kNeedMore);
    }
    EXPECT_LE(reader.capacity(), 2 * (sizeof header + 3 + more.size()));
    EXPECT_GE(reader.capacity(), sizeof header + 3 + more.size()) << "everything sent is held";
}

TEST(FrameReaderMemory, AFrameLargerThanItsConnectionCarriesIsRefusedBeforeItsPayload) {
    struct Row {
        const char* what;
        size_t maxPayload;
        uint32_t length;
        FrameReader::Parse parse;
    };
    const Row kRows[] = {
            {"a hello's size on a hello's connection", sizeof(HelloPayload), sizeof(HelloPayload),
             FrameReader::Parse::kFrame},
            {"more than a hello", sizeof(HelloPayload), sizeof(HelloPayload) + 1,
             FrameReader::Parse::kMalformed},
            {"any payload where none belongs", 0, 1, FrameReader::Parse::kMalformed},
            {"the largest frame on a call connection", kMaxFramePayload, 16,
             FrameReader::Parse::kFrame},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        SocketPair pair;
        FrameReader reader(256, row.maxPayload);
        const FrameHeader header = transactionHeader(row.length);
        std::vector<uint8_t> bytes(sizeof header + row.length, 0);
        std::memcpy(bytes.data(), &header, sizeof header);
        // Only the header when it is refused: the refusal must not wait for the payload.
        const size_t sent =
                row.parse == FrameReader::Parse::kMalformed ? sizeof header : bytes.size();
        writeAll(pair.far.get(), bytes.data(), sent);
        Frame frame;
        FrameReader::Parse parse = FrameReader::Parse::kNeedMore;
        while (parse == FrameReader::Parse::kNeedMore) {
            ASSERT_EQ(reader.fill(pair.near.get(), /*wait=*/true), STATUS_OK);
            parse = reader.next(&frame);
        }
        EXPECT_EQ(parse, row.parse);
    }
}

TEST(FrameReaderMemory, ALargeFrameIsGivenBackOnceRead) {
    SocketPair pair;
    FrameReader reader;
    std::vector<uint8_t> payload(kMaxFramePayload, 'z');
    std::thread writer([&] {
        EXPECT_EQ(
                sendFrame(pair.far.get(), transactionHeader(static_cast<uint32_t>(payload.size())),
                          payload.data(), payload.size()),
                STATUS_OK);
    });
    Frame frame;
    ASSERT_EQ(reader.readFrame(pair.near.get(), &frame), STATUS_OK);
    writer.join();
    EXPECT_EQ(frame.header.length, payload.size());
    EXPECT_GE(reader.capacity(), payload.size());
    // The next read finds nothing buffered: the large buffer goes before it waits.
    const FrameHeader small = transactionHeader(4);
    ASSERT_EQ(sendFrame(pair.far.get(), small, "abcd", 4), STATUS_OK);
    ASSERT_EQ(reader.readFrame(pair.near.get(), &frame), STATUS_OK);
    EXPECT_EQ(std::memcmp(frame.payload, "abcd", 4), 0);
    EXPECT_LE(reader.capacity(), FrameReader::kKeptCapacity);
}

// The far ends of the connections a pool was handed, and what each saw.
// The transport as the pool's connections see it: they carry no requests here, so nothing
// of it is reached but a peer's end.
class NoRequests final : public CallLinks {
public:
    const Limits& limits() const override { return kDefaultLimits; }
    uint64_t token() const override { return 0; }
    CodecContext codecContext() override { std::abort(); }
    ExportTable& exports() override { std::abort(); }
    AIBinder* localService(std::string_view) override { return nullptr; }
    void peerDied(const std::shared_ptr<Peer>&) override {}
    binder_status_t connectPeer(uint64_t, pid_t, std::shared_ptr<Peer>*) override {
        return STATUS_DEAD_OBJECT;
    }
    binder_status_t openCallConnection(const std::shared_ptr<Peer>&,
                                       std::unique_ptr<CallConnection>*) override {
        return STATUS_DEAD_OBJECT;
    }
};

class ServingPoolCaps : public ::testing::Test {
protected:
    // Never destroyed, like the pools: their idle threads outlive the test.
    static NoRequests& noRequests() {
        static NoRequests* const links = new NoRequests;
        return *links;
    }
    NoRequests& links_ = noRequests();
    enum class Seen { kAck, kClosed, kNothing };

    // Hands the near end of a new pair to the pool for `peer`, as if made by the peer's
    // process; the far end stays here.
    bool serve(ServingPool& pool, const std::shared_ptr<Peer>& peer) {
        SocketPair pair;
        far_.push_back(std::move(pair.far));
        PeerCredentials credentials;
        credentials.pid = peer->pid();
        credentials.uid = ::geteuid();
        return pool.serve(std::move(pair.near), peer, credentials, HelloPayload{});
    }

    Seen seen(size_t index) {
        pollfd entry{far_[index].get(), POLLIN, 0};
        if (orvek_test::pollResumed(&entry, 1, 10000) != 1) return Seen::kNothing;
        uint8_t bytes[sizeof(FrameHeader) + sizeof(HelloPayload)];
        const ssize_t n = ::recv(far_[index].get(), bytes, sizeof bytes, MSG_WAITALL);
        if (n == 0) return Seen::kClosed;
        return n == static_cast<ssize_t>(sizeof bytes) ? Seen::kAck : Seen::kNothing;
    }

    static bool waitForConnections(ServingPool& pool, uint32_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (pool.connections() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::vector<UniqueFd> far_;
};

TEST_F(ServingPoolCaps, AConnectionOverEitherCapIsClosedUnansweredAndAClosedOneFreesItsPlace) {
    // Never destroyed: its idle threads wait on it for the rest of the process.
    ServingPool& pool = *new ServingPool(
            ServingPool::Limits{/*perPeer=*/2, /*total=*/3},
            [](void (*run)(void*), void* argument) {
                std::thread(run, argument).detach();
                return true;
            },
            links_);
    auto a = std::make_shared<Peer>(1, 100, "a");
    auto b = std::make_shared<Peer>(2, 200, "b");
    // Another token of a's process: its connections count as a's.
    auto ofA = std::make_shared<Peer>(3, 100, "a2");
    struct Row {
        const std::shared_ptr<Peer>* peer;
        bool admitted;
    };
    const Row kRows[] = {{&a, true},    {&a, true}, {&a, false},
                         {&ofA, false}, {&b, true}, {&b, false}};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(serve(pool, *kRows[i].peer), kRows[i].admitted);
        EXPECT_EQ(seen(i), kRows[i].admitted ? Seen::kAck : Seen::kClosed);
    }
    EXPECT_EQ(pool.connections(), 3u);
    far_[0].reset();  // a's first connection ends
    ASSERT_TRUE(waitForConnections(pool, 2));
    EXPECT_TRUE(serve(pool, b)) << "a's place went to the total";
    EXPECT_EQ(seen(far_.size() - 1), Seen::kAck);
    far_.clear();
    EXPECT_TRUE(waitForConnections(pool, 0));
}

TEST_F(ServingPoolCaps, WithTheTotalFullTheProcessHoldingTheMostGivesWayBetweenRequests) {
    // Never destroyed: its idle threads wait on it for the rest of the process.
    ServingPool& pool = *new ServingPool(
            ServingPool::Limits{/*perPeer=*/8, /*total=*/3},
            [](void (*run)(void*), void* argument) {
                std::thread(run, argument).detach();
                return true;
            },
            links_);
    auto a = std::make_shared<Peer>(1, 100, "a");
    auto b = std::make_shared<Peer>(2, 200, "b");
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(serve(pool, a));
        ASSERT_EQ(seen(i), Seen::kAck);
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (pool.betweenRequests() != 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(pool.betweenRequests(), 3u);
    // b holds none, a three: one of a's goes, with the notice, and b's is answered.
    EXPECT_TRUE(serve(pool, b));
    EXPECT_EQ(seen(3), Seen::kAck);
    EXPECT_EQ(pool.connections(), 3u);
    size_t gaveWay = 0;
    for (size_t i = 0; i < 3; ++i) {
        pollfd entry{far_[i].get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) != 1) continue;  // left as it was
        FrameHeader notice;
        ASSERT_EQ(::recv(far_[i].get(), &notice, sizeof notice, MSG_WAITALL),
                  static_cast<ssize_t>(sizeof notice));
        EXPECT_EQ(notice.type, static_cast<uint16_t>(FrameType::kGiveWay));
        char more;
        EXPECT_EQ(::recv(far_[i].get(), &more, 1, 0), 0) << "it stays open after its notice";
        ++gaveWay;
    }
    EXPECT_EQ(gaveWay, 1u);
    // a holds two and b one: neither gives way to the other.
    EXPECT_FALSE(serve(pool, b));
    EXPECT_EQ(seen(4), Seen::kClosed);
    EXPECT_FALSE(serve(pool, a));
    EXPECT_EQ(seen(5), Seen::kClosed);
    far_.clear();
    EXPECT_TRUE(waitForConnections(pool, 0));
}

TEST_F(ServingPoolCaps, AThreadThatCannotBeMadeRefusesOnlyThatConnection) {
    ServingPool pool(
            ServingPool::Limits{}, [](void (*)(void*), void*) { return false; }, links_);
    auto peer = std::make_shared<Peer>(1, 100, "a");
    EXPECT_FALSE(serve(pool, peer));
    EXPECT_EQ(seen(0), Seen::kClosed);
    EXPECT_EQ(pool.connections(), 0u) << "the refused connection still counts";
    EXPECT_FALSE(serve(pool, peer)) << "the next one is tried again, and refused alike";
    EXPECT_EQ(seen(1), Seen::kClosed);
}

TEST(LifelineWrites, APeerThatStopsReadingIsEndedAfterTheBoundNotWaitedFor) {
    SocketPair pair;
    Peer peer(1, 100, "a");
    peer.addLifeline(pair.near.get());
    // Far more notices than the socket buffers hold, and nobody reads them.
    auto releasing = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200000; ++i) peer.sendRelease(1, 1);
    });
    const bool returned = releasing.wait_for(kPatience) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a release blocked on a lifeline nobody reads";
    if (!returned) pair.far.reset();  // unblocks it, so the test can end
    releasing.get();
    // The lifeline was shut down: past what was buffered, the reader sees its end.
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(pair.far.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the lifeline was left open";
    peer.removeLifeline(pair.near.get());
}

// The release queues' bounds are the ones a peer is handed: a lifeline nobody reads queues
// no more than its own cap, nor its process's peers together more than theirs.
TEST(LifelineWrites, TheQueuesAreBoundedByTheLimitsThePeerIsHanded) {
    constexpr int kEnough = 1000000;  // far more than a socket buffer holds
    // Sends notices one at a time until the peer is ended (or `stopAt` are queued); the most
    // it queued.
    const auto fill = [&](Peer& peer, size_t stopAt) {
        size_t most = 0;
        for (int i = 0; i < kEnough; ++i) {
            peer.sendRelease(1, 1);
            const size_t queued = peer.queuedReleases();
            if (queued == 0 && most > 0) break;  // ended: its queue went with it
            most = std::max(most, queued);
            if (most == stopAt) break;
        }
        return most;
    };
    const auto smallBuffer = [](SocketPair& pair) {
        const int bytes = 1;  // the kernel's least, so the queue starts soon
        ::setsockopt(pair.near.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    };
    {
        SocketPair pair;
        smallBuffer(pair);
        Peer peer(1, 301, "a", nullptr, PeerLimits{/*queuedReleases=*/8, 4096});
        peer.addLifeline(pair.near.get());
        EXPECT_EQ(fill(peer, SIZE_MAX), 8u) << "the peer's own cap";
        peer.removeLifeline(pair.near.get());
    }
    {
        const PeerLimits shared{4096, /*queuedReleasesPerProcess=*/8};
        SocketPair first, second;
        smallBuffer(first);
        smallBuffer(second);
        Peer a(2, 302, "a", nullptr, shared), b(3, 302, "b", nullptr, shared);
        a.addLifeline(first.near.get());
        b.addLifeline(second.near.get());
        ASSERT_EQ(fill(a, 5), 5u);
        EXPECT_EQ(fill(b, SIZE_MAX), 3u) << "the process's cap, shared by its peers";
        EXPECT_EQ(queuedReleasesOfProcess(302), 5u) << "the ended peer's share given back";
        a.removeLifeline(first.near.get());
        b.removeLifeline(second.near.get());
    }
}

}  // namespace
}  // namespace binder_host::ipc
