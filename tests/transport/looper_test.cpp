// The looper on its own, against a stand-in for the transport it reports to (PeerEvents):
// which hellos it answers and how, what it makes of a lifeline's frames and end, and the
// bounds of the connections that have not said hello yet.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/poll_resumed.h>
#include <test_support/temp_dir.h>

#include "socket/frame.h"
#include "socket/limits.h"
#include "socket/looper.h"
#include "socket/peer.h"
#include "socket/socket_io.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {
namespace {

constexpr int kPatienceMs = 10000;
constexpr uint64_t kOurToken = 0x0a;
constexpr uint64_t kTheirToken = 0x7e;

// The transport as the looper sees it: records what it is told, and answers as told.
class RecordingEvents final : public PeerEvents {
public:
    struct Release {
        uint64_t object, token, count;
    };

    uint64_t token() const override { return kOurToken; }
    HelloPayload helloOf(ConnectionKind kind) const override {
        return HelloPayload{kProtocolVersion, static_cast<uint32_t>(kind), kOurToken, ::getpid(),
                            ::geteuid()};
    }
    std::shared_ptr<Peer> acceptLifeline(const HelloPayload& hello, int fd) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++lifelinesOffered_;
        if (refuseLifelines_) return nullptr;
        if (peer_ == nullptr) peer_ = std::make_shared<Peer>(hello.token, hello.pid, "");
        peer_->addLifeline(fd);
        return peer_;
    }
    std::shared_ptr<Peer> findPeer(uint64_t token) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return peer_ != nullptr && peer_->token() == token ? peer_ : nullptr;
    }
    void serveCallConnection(UniqueFd socket, std::shared_ptr<Peer>, PeerCredentials credentials,
                             const HelloPayload& ack) override {
        std::lock_guard<std::mutex> lock(mutex_);
        served_.push_back(std::move(socket));
        servedCredentials_ = credentials;
        servedAck_ = ack;
        changed_.notify_all();
    }
    bool release(uint64_t object, uint64_t token, uint64_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        releases_.push_back(Release{object, token, count});
        changed_.notify_all();
        return object != kUnheldObject;
    }
    void peerDied(const std::shared_ptr<Peer>& peer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (peer == peer_) peer_.reset();
        ++deaths_;
        changed_.notify_all();
    }

    void refuseLifelines() {
        std::lock_guard<std::mutex> lock(mutex_);
        refuseLifelines_ = true;
    }
    // Waits until `done` holds of what was recorded, or the patience runs out.
    template <typename Done>
    bool waitFor(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                 [&] { return done(*this); });
    }

    // What `read` makes of the record now.
    template <typename Read>
    auto now(Read read) {
        std::lock_guard<std::mutex> lock(mutex_);
        return read(*this);
    }

    static constexpr uint64_t kUnheldObject = 99;
    // Guarded by mutex_: read inside waitFor() or now().
    int lifelinesOffered_ = 0;
    int deaths_ = 0;
    std::vector<Release> releases_;
    std::vector<UniqueFd> served_;
    PeerCredentials servedCredentials_;
    HelloPayload servedAck_;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool refuseLifelines_ = false;
    std::shared_ptr<Peer> peer_;
};

class LooperTest : public ::testing::Test {
protected:
    // A looper listening in a directory of the test's own; never destroyed, as its thread
    // runs until the process ends.
    void startLooper(const Limits& limits) {
        ASSERT_FALSE(directory_.path().empty()) << directory_.error();
        looper_ = new Looper(limits, events_);
        kept().push_back(looper_);
        ASSERT_EQ(looper_->start(), STATUS_OK);
        UniqueFd listener;
        ASSERT_EQ(listenAt(path(), &listener), STATUS_OK);
        looper_->addListener(std::move(listener));
    }
    std::string path() const { return directory_.path() + "/looper"; }

    UniqueFd connect() {
        UniqueFd socket;
        EXPECT_EQ(connectToSocketFile(path(), ::geteuid(), &socket), STATUS_OK);
        return socket;
    }
    // A connection that has sent `hello`.
    UniqueFd connectWith(const HelloPayload& hello) {
        UniqueFd socket = connect();
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kHello);
        header.length = sizeof hello;
        EXPECT_EQ(sendFrame(socket.get(), header, &hello, sizeof hello), STATUS_OK);
        return socket;
    }
    static HelloPayload hello(ConnectionKind kind) {
        return HelloPayload{kProtocolVersion, static_cast<uint32_t>(kind), kTheirToken, ::getpid(),
                            ::geteuid()};
    }

    enum class Seen { kAck, kClosed, kNothing };
    // What comes back first: a whole hello answer (its payload in *ack), or the end.
    static Seen next(int socket, HelloPayload* ack = nullptr) {
        pollfd entry{socket, POLLIN, 0};
        if (orvek_test::pollResumed(&entry, 1, kPatienceMs) != 1) return Seen::kNothing;
        uint8_t bytes[sizeof(FrameHeader) + sizeof(HelloPayload)];
        const ssize_t n = ::recv(socket, bytes, sizeof bytes, MSG_WAITALL);
        if (n <= 0) return Seen::kClosed;
        FrameHeader header;
        std::memcpy(&header, bytes, sizeof header);
        if (n != static_cast<ssize_t>(sizeof bytes) ||
            header.type != static_cast<uint16_t>(FrameType::kHelloAck)) {
            return Seen::kNothing;
        }
        if (ack != nullptr) std::memcpy(ack, bytes + sizeof header, sizeof *ack);
        return Seen::kAck;
    }
    static void sendRelease(int socket, uint64_t object, uint32_t count) {
        FrameHeader release;
        release.type = static_cast<uint16_t>(FrameType::kRelease);
        release.target = object;
        release.code = count;
        ASSERT_EQ(sendFrame(socket, release, nullptr, 0), STATUS_OK);
    }

    // What a looper was handed stays for the rest of the process: its thread may still
    // report the end of a test's connections after the test.
    static std::vector<void*>& kept() {
        static std::vector<void*>* const pieces = new std::vector<void*>;
        return *pieces;
    }

    orvek_test::TempDir directory_{"orvek-looper"};
    RecordingEvents& events_ =
            *static_cast<RecordingEvents*>(kept().emplace_back(new RecordingEvents));
    Looper* looper_ = nullptr;
};

// Each hello the looper refuses is closed unanswered and reported to nobody.
TEST_F(LooperTest, AHelloThatFailsAnyCheckIsClosedUnansweredAndReportsNothing) {
    ASSERT_NO_FATAL_FAILURE(startLooper(kDefaultLimits));
    struct Row {
        const char* what;
        void (*change)(HelloPayload&);
    };
    const Row kRows[] = {
            {"another version", [](HelloPayload& h) { h.version = kProtocolVersion + 1; }},
            {"our own token", [](HelloPayload& h) { h.token = kOurToken; }},
            {"no token", [](HelloPayload& h) { h.token = 0; }},
            {"a pid that is not the kernel's", [](HelloPayload& h) { h.pid = ::getpid() + 1; }},
            {"an unknown kind", [](HelloPayload& h) { h.kind = 9; }},
            {"a call connection without a lifeline",
             [](HelloPayload& h) { h.kind = static_cast<uint32_t>(ConnectionKind::kCall); }},
    };
    for (const Row& row : kRows) {
        HelloPayload claim = hello(ConnectionKind::kLifeline);
        row.change(claim);
        UniqueFd socket = connectWith(claim);
        EXPECT_EQ(next(socket.get()), Seen::kClosed) << row.what;
    }
    // Not a hello at all: a release as the first frame.
    UniqueFd early = connect();
    ASSERT_NO_FATAL_FAILURE(sendRelease(early.get(), 1, 1));
    EXPECT_EQ(next(early.get()), Seen::kClosed) << "a first frame that is no hello";
    EXPECT_TRUE(events_.now([](RecordingEvents& e) {
        return e.lifelinesOffered_ == 0 && e.served_.empty() && e.releases_.empty();
    }));
}

// A lookup is answered and closed; a lifeline answered and kept, after the transport took
// it; a call connection handed on unanswered (its serving thread answers it) with the
// kernel's credentials; a lifeline the transport refuses is closed unanswered.
TEST_F(LooperTest, EachKindOfHelloGoesWhereItBelongs) {
    ASSERT_NO_FATAL_FAILURE(startLooper(kDefaultLimits));
    HelloPayload ack;
    UniqueFd lookup = connectWith(hello(ConnectionKind::kLookup));
    ASSERT_EQ(next(lookup.get(), &ack), Seen::kAck);
    EXPECT_EQ(ack.kind, static_cast<uint32_t>(ConnectionKind::kLookup));
    EXPECT_EQ(ack.token, kOurToken);
    EXPECT_EQ(next(lookup.get()), Seen::kClosed) << "a lookup ends with its answer";

    UniqueFd lifeline = connectWith(hello(ConnectionKind::kLifeline));
    ASSERT_EQ(next(lifeline.get(), &ack), Seen::kAck);
    EXPECT_EQ(ack.kind, static_cast<uint32_t>(ConnectionKind::kLifeline));
    EXPECT_EQ(events_.now([](RecordingEvents& e) { return e.lifelinesOffered_; }), 1);

    UniqueFd call = connectWith(hello(ConnectionKind::kCall));
    ASSERT_TRUE(events_.waitFor([](RecordingEvents& e) { return e.served_.size() == 1; }));
    EXPECT_TRUE(events_.now([](RecordingEvents& e) {
        return e.servedCredentials_.pid == ::getpid() && e.servedCredentials_.uid == ::geteuid() &&
               e.servedAck_.kind == static_cast<uint32_t>(ConnectionKind::kCall);
    })) << "handed on with the kernel's credentials and our call connection's answer";

    events_.refuseLifelines();
    UniqueFd refused = connectWith(hello(ConnectionKind::kLifeline));
    EXPECT_EQ(next(refused.get()), Seen::kClosed);
    EXPECT_EQ(events_.now([](RecordingEvents& e) { return e.lifelinesOffered_; }), 2);
}

// Release notices go to the transport; a notice for references the peer does not hold, a
// frame of any other kind, or the end of the stream is the peer's death.
TEST_F(LooperTest, ALifelinesReleasesAreReportedAndAnythingElseEndsItsPeer) {
    ASSERT_NO_FATAL_FAILURE(startLooper(kDefaultLimits));
    struct Row {
        const char* what;
        void (*after)(int socket);  // what the peer does after a good release
    };
    const Row kRows[] = {
            {"it closes", [](int socket) { ::shutdown(socket, SHUT_RDWR); }},
            {"a release of what it does not hold",
             [](int socket) { sendRelease(socket, RecordingEvents::kUnheldObject, 1); }},
            {"a release of no references", [](int socket) { sendRelease(socket, 5, 0); }},
            {"a request on its lifeline",
             [](int socket) {
                 FrameHeader request;
                 request.type = static_cast<uint16_t>(FrameType::kTransaction);
                 ASSERT_EQ(sendFrame(socket, request, nullptr, 0), STATUS_OK);
             }},
    };
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(kRows[i].what);
        UniqueFd lifeline = connectWith(hello(ConnectionKind::kLifeline));
        ASSERT_EQ(next(lifeline.get()), Seen::kAck);
        ASSERT_NO_FATAL_FAILURE(sendRelease(lifeline.get(), 5, 2));
        ASSERT_TRUE(events_.waitFor([&](RecordingEvents& e) { return e.releases_.size() > 0; }));
        const RecordingEvents::Release first =
                events_.now([](RecordingEvents& e) { return e.releases_.front(); });
        EXPECT_EQ(first.object, 5u);
        EXPECT_EQ(first.token, kTheirToken);
        EXPECT_EQ(first.count, 2u);
        EXPECT_EQ(events_.now([](RecordingEvents& e) { return e.deaths_; }), static_cast<int>(i))
                << "a good release ends nothing";
        kRows[i].after(lifeline.get());
        EXPECT_TRUE(events_.waitFor(
                [&](RecordingEvents& e) { return e.deaths_ == static_cast<int>(i) + 1; }));
        EXPECT_EQ(next(lifeline.get()), Seen::kClosed) << "the looper closes it";
        events_.now([](RecordingEvents& e) {
            e.releases_.clear();
            return 0;
        });
    }
}

// Connections without a hello: one over its process's cap is closed at once, and the ones
// admitted are closed once their wait for a hello is over.
TEST_F(LooperTest, ConnectionsWithoutAHelloAreCappedPerProcessAndClosedAfterTheirWait) {
    Limits limits = kDefaultLimits;
    limits.maxPendingHellosPerProcess = 2;
    limits.helloArrivalTimeoutMs = 50;
    ASSERT_NO_FATAL_FAILURE(startLooper(limits));
    UniqueFd silent[3] = {connect(), connect(), connect()};
    for (const UniqueFd& socket : silent) EXPECT_EQ(next(socket.get()), Seen::kClosed);
    // Room again once they are gone: a hello is answered.
    UniqueFd lookup = connectWith(hello(ConnectionKind::kLookup));
    EXPECT_EQ(next(lookup.get()), Seen::kAck);
}

TEST_F(LooperTest, AConnectionOverItsProcesssCapIsClosedWhileTheOthersWait) {
    Limits limits = kDefaultLimits;
    limits.maxPendingHellosPerProcess = 2;
    ASSERT_NO_FATAL_FAILURE(startLooper(limits));
    UniqueFd first = connect(), second = connect(), third = connect();
    EXPECT_EQ(next(third.get()), Seen::kClosed) << "the third of one process";
    // The two admitted still get their hello answered.
    for (UniqueFd* socket : {&first, &second}) {
        const HelloPayload claim = hello(ConnectionKind::kLookup);
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kHello);
        header.length = sizeof claim;
        ASSERT_EQ(sendFrame(socket->get(), header, &claim, sizeof claim), STATUS_OK);
        EXPECT_EQ(next(socket->get()), Seen::kAck);
    }
}

}  // namespace
}  // namespace binder_host::ipc
