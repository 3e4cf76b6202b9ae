// What a crowd of hostile processes of the same user, each within its own caps, or one
// process using a shared resource cleverly, can do to a newcomer: nothing that keeps it
// from being served, and nothing that makes the service's shared threads (the looper, the
// accept path) wait on one peer. Every raw peer connects from a child process of its own,
// so the service counts it as another process than this one.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/poll_resumed.h>

#include "parcel.h"
#include "peer_process.h"
#include "raw_connection.h"
#include "socket/descriptor_budget.h"
#include "socket/frame.h"
#include "socket/grant_index.h"
#include "socket/peer.h"
#include "socket/pending_hellos.h"
#include "socket/serving_pool.h"
#include "socket/socket_codec.h"
#include "test_binder.h"
#include "wire.h"

namespace transport_test {
namespace {

using binder_host::ipc::ConnectionKind;
using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;
using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 10000;

uint64_t freshToken() {
    static uint64_t counter = 0;
    return 0x6372000000000000ull + (static_cast<uint64_t>(::getpid()) << 20) + ++counter;
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A process of its own (a child connecting for it) with a lifeline and a call connection to
// the service behind `path`, under a fresh token; or one more such session of a process
// another RawPeer has.
class RawPeer {
public:
    explicit RawPeer(const std::string& path)
        : RawPeer(std::make_shared<ConnectingProcess>(path)) {}
    // A session of `process`, which other RawPeers may share.
    explicit RawPeer(std::shared_ptr<ConnectingProcess> process)
        : process_(std::move(process)), token_(freshToken()) {}

    void open() {
        ASSERT_TRUE(process_->running());
        lifeline_ = process_->connect();
        ASSERT_TRUE(lifeline_->hello(ConnectionKind::kLifeline, token_));
        ASSERT_EQ(lifeline_->answer(), RawConnection::Answer::kAck);
        call_ = process_->connect();
        ASSERT_TRUE(call_->hello(ConnectionKind::kCall, token_));
        ASSERT_EQ(call_->answer(), RawConnection::Answer::kAck);
    }

    // The id of the object published under `instance`.
    void serviceId(const std::string& instance, uint64_t* id) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGetService);
        ASSERT_TRUE(call_->send(header, instance.data(), instance.size()));
        std::vector<uint8_t> reply;
        ASSERT_EQ(call_->read(&header, &reply), RawConnection::Read::kFrame);
        ASSERT_EQ(header.code, static_cast<uint32_t>(STATUS_OK));
        ASSERT_GE(reply.size(), binder_host::kWireObjectSize);
        const uint8_t* object = reply.data() + reply.size() - binder_host::kWireObjectSize;
        std::memcpy(id, object + 16, sizeof *id);
    }

    // Holds fresh objects of its own on `service`, one after the other, at most `count`:
    // each kHold gives the object held before back, so the service owes this session one
    // release notice more each time. Stops when the service ends the session or a reply is
    // late (500 ms: a serving thread waits on the session's lifeline).
    struct Holds {
        uint64_t answered = 0;
        bool ended = false;
        bool late = false;
    };
    Holds holdFresh(uint64_t service, uint64_t count) {
        Holds holds;
        for (uint64_t object = 1; object <= count; ++object) {
            const std::vector<uint8_t> request = requestWithSendersBinder(kPeerDescriptor, object);
            FrameHeader header;
            header.type = static_cast<uint16_t>(FrameType::kTransaction);
            header.target = service;
            header.code = kHold;
            if (!call_->send(header, request.data(), request.size())) {
                holds.ended = true;
                return holds;
            }
            pollfd answer{call_->fd(), POLLIN, 0};
            if (orvek_test::pollResumed(&answer, 1, 500) != 1) {
                holds.late = true;
                return holds;
            }
            std::vector<uint8_t> reply;
            switch (call_->read(&header, &reply)) {
                case RawConnection::Read::kFrame:
                    EXPECT_EQ(header.code, static_cast<uint32_t>(STATUS_OK)) << "hold " << object;
                    ++holds.answered;
                    break;
                case RawConnection::Read::kClosed:
                    holds.ended = true;
                    return holds;
                case RawConnection::Read::kNothing:
                    ADD_FAILURE() << "hold " << object << ": part of a reply";
                    return holds;
            }
        }
        return holds;
    }

    const std::shared_ptr<ConnectingProcess>& process() const { return process_; }
    RawConnection& lifeline() { return *lifeline_; }
    RawConnection& call() { return *call_; }
    uint64_t token() const { return token_; }

private:
    const std::shared_ptr<ConnectingProcess> process_;
    const uint64_t token_;
    std::unique_ptr<RawConnection> lifeline_;
    std::unique_ptr<RawConnection> call_;
};

// A process of its own holding `count` call connections to the service behind `path`,
// under one token: each connection is counted answered or closed; silence fails.
class CallHoarder {
public:
    explicit CallHoarder(const std::string& path) : process_(path), token_(freshToken()) {}

    void open(size_t count) {
        ASSERT_TRUE(process_.running());
        lifeline_ = process_.connect();
        ASSERT_TRUE(lifeline_->hello(ConnectionKind::kLifeline, token_));
        ASSERT_EQ(lifeline_->answer(), RawConnection::Answer::kAck);
        for (size_t i = 0; i < count; ++i) {
            calls_.push_back(process_.connect());
            ASSERT_TRUE(calls_.back()->connected());
            ASSERT_TRUE(calls_.back()->hello(ConnectionKind::kCall, token_));
            const RawConnection::Answer answer = calls_.back()->answer();
            ASSERT_NE(answer, RawConnection::Answer::kNothing) << "connection " << i;
            answered_ += answer == RawConnection::Answer::kAck;
        }
    }
    size_t answered() const { return answered_; }

private:
    ConnectingProcess process_;
    const uint64_t token_;
    std::unique_ptr<RawConnection> lifeline_;
    std::vector<std::unique_ptr<RawConnection>> calls_;
    size_t answered_ = 0;
};

// Threads of this process, each with its own call connection to `service` (made by a first
// echo), kept open until the callers go; each echoes again when asked, until it succeeds.
class Callers {
public:
    Callers(AIBinder* service, size_t count) : service_(service) {
        for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Callers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            phase_ = kEnd;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    // How many made their first call, once all have tried.
    size_t firstCallsServed() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return tried_ == threads_.size(); });
        return served_;
    }
    // Every thread calls again, retrying for up to `patienceMs`; how many were served.
    size_t callAgain(int patienceMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        patienceMs_ = patienceMs;
        tried_ = served_ = 0;
        phase_ = kAgain;
        changed_.notify_all();
        changed_.wait(lock, [&] { return tried_ == threads_.size(); });
        return served_;
    }

private:
    enum Phase { kFirst, kAgain, kEnd };
    bool echoed() {
        int32_t value = 0;
        std::string text;
        return echo(service_, 9, "held", &value, &text) == STATUS_OK && value == 9;
    }
    void report(bool served) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++tried_;
        served_ += served;
        changed_.notify_all();
    }
    void run() {
        report(echoed());
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return phase_ != kFirst; });
        if (phase_ == kEnd) return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(patienceMs_);
        lock.unlock();
        // A call may find no room yet while the newcomer's place is being freed.
        bool served = false;
        while (!served && Clock::now() < deadline) served = echoed();
        report(served);
        lock.lock();
        changed_.wait(lock, [&] { return phase_ == kEnd; });
    }

    AIBinder* const service_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = kFirst;
    int patienceMs_ = 0;
    size_t tried_ = 0;
    size_t served_ = 0;
    std::vector<std::thread> threads_;
};

// A process of its own presenting a fresh token on each of up to `count` lifelines to the
// service behind `path`; stops at the first the service leaves unanswered.
class LifelineHoarder {
public:
    explicit LifelineHoarder(const std::string& path) : process_(path) {}

    void open(size_t count) {
        ASSERT_TRUE(process_.running());
        for (size_t i = 0; i < count && !unanswered_; ++i) {
            lifelines_.push_back(process_.connect());
            ASSERT_TRUE(lifelines_.back()->connected());
            ASSERT_TRUE(lifelines_.back()->hello(ConnectionKind::kLifeline, freshToken()));
            const RawConnection::Answer answer = lifelines_.back()->answer();
            answered_ += answer == RawConnection::Answer::kAck;
            unanswered_ = answer == RawConnection::Answer::kNothing;
        }
    }
    size_t answered() const { return answered_; }
    bool unanswered() const { return unanswered_; }

private:
    ConnectingProcess process_;
    std::vector<std::unique_ptr<RawConnection>> lifelines_;
    size_t answered_ = 0;
    bool unanswered_ = false;
};

class CrowdTest : public ::testing::Test {
protected:
    static std::string uniqueName(const char* what) {
        static int counter = 0;
        return "crowd." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "." + what;
    }

    void startPeer(const char* what, const std::vector<std::string>& options = {}) {
        process_ = std::make_unique<PeerProcess>(uniqueName(what), options);
        ASSERT_EQ(process_->error(), "");
        if (!options.empty()) {
            ASSERT_TRUE(process_->readByte('R', kPatienceMs)) << "the peer refused its limits";
        }
        service_.replace(process_->service());
        ASSERT_NE(service_.rawHandle(), nullptr);
    }

    std::string servicePath() const { return listingPath(process_->serviceName()); }

    // How long a newcomer (a process of its own) waits for the answer to a lookup's hello;
    // -1 when it gets none.
    long long newcomerHelloMs() {
        ConnectingProcess newcomer(servicePath());
        if (!newcomer.running()) return -1;
        const Clock::time_point start = Clock::now();
        const std::unique_ptr<RawConnection> lookup = newcomer.connect();
        if (!lookup->hello(ConnectionKind::kLookup, freshToken())) return -1;
        if (lookup->answer() != RawConnection::Answer::kAck) return -1;
        return msSince(start);
    }

    // A newcomer's first call, on a fresh thread of this process (a fresh call connection).
    bool newcomerServed() {
        auto call = std::async(std::launch::async, [this] {
            int32_t value = 0;
            std::string text;
            return echo(service_.rawHandle(), 5, "new", &value, &text) == STATUS_OK && value == 5;
        });
        return call.wait_for(std::chrono::milliseconds(kPatienceMs)) == std::future_status::ready &&
               call.get();
    }

    std::unique_ptr<PeerProcess> process_;
    ndk::SpAIBinder service_;
};

// A peer that leaves its lifeline unread while the service gives references back to it,
// then ends its side of the stream: the looper handles that end while a release notice for
// the peer has nowhere to go. No hello of another process waits for it, and the notices
// the service cannot send are bounded: the peer is ended when they overflow.
TEST_F(CrowdTest, AReleaseNoticeToAPeerThatDoesNotReadHoldsNoOtherHello) {
    ASSERT_NO_FATAL_FAILURE(startPeer("release"));
    RawPeer hostile(servicePath());
    ASSERT_NO_FATAL_FAILURE(hostile.open());
    uint64_t service = 0;
    ASSERT_NO_FATAL_FAILURE(hostile.serviceId(process_->serviceName(), &service));
    const RawPeer::Holds holds = hostile.holdFresh(service, 20000);
    const bool ended = holds.ended;
    const bool late = holds.late;
    // The peer ends its side while (before the fix) a serving thread writes to it.
    ::shutdown(hostile.lifeline().fd(), SHUT_WR);
    const long long helloMs = newcomerHelloMs();
    EXPECT_GE(helloMs, 0) << "the newcomer's hello was not answered";
    EXPECT_LT(helloMs, 1000) << "the newcomer's hello waited on the peer that does not read";
    EXPECT_FALSE(late) << "a serving thread waited on the lifeline of a peer that does not read";
    EXPECT_TRUE(ended) << "notices that cannot be sent grew without a bound";
    EXPECT_TRUE(newcomerServed());
}

// Sessions of one process under several tokens, none reading its lifeline: the notices
// queued for them together stay within what one session may queue, so the tokens a process
// presents buy it no more memory of ours. One session alone first finds how many notices its
// lifeline takes before any is queued (its socket's buffer) and is ended at its own bound;
// then a second queues half that bound, and a third is ended at the other half.
TEST_F(CrowdTest, ReleaseNoticesQueuedForOneProcessStayWithinOneSessionsBound) {
    using binder_host::ipc::kMaxQueuedReleases;
    using binder_host::ipc::kMaxQueuedReleasesPerProcess;
    ASSERT_NO_FATAL_FAILURE(startPeer("release-tokens"));
    RawPeer first(servicePath());
    ASSERT_NO_FATAL_FAILURE(first.open());
    uint64_t service = 0;
    ASSERT_NO_FATAL_FAILURE(first.serviceId(process_->serviceName(), &service));
    const RawPeer::Holds alone = first.holdFresh(service, 100000);
    ASSERT_TRUE(alone.ended) << "a session's own notices grew without a bound";
    ASSERT_FALSE(alone.late);
    ASSERT_GT(alone.answered, kMaxQueuedReleases);
    // Holds answered before the first notice had to be queued.
    const uint64_t unqueued = alone.answered - kMaxQueuedReleases;

    // Each session reaches the service by an id of its own.
    RawPeer second(first.process());
    ASSERT_NO_FATAL_FAILURE(second.open());
    ASSERT_NO_FATAL_FAILURE(second.serviceId(process_->serviceName(), &service));
    const uint64_t half = kMaxQueuedReleasesPerProcess / 2;
    const RawPeer::Holds queuedHalf = second.holdFresh(service, unqueued + half);
    ASSERT_FALSE(queuedHalf.ended || queuedHalf.late) << queuedHalf.answered << " answered";

    RawPeer third(first.process());
    ASSERT_NO_FATAL_FAILURE(third.open());
    ASSERT_NO_FATAL_FAILURE(third.serviceId(process_->serviceName(), &service));
    const RawPeer::Holds rest = third.holdFresh(service, unqueued + kMaxQueuedReleases);
    EXPECT_TRUE(rest.ended) << "a third token queued as much as a session alone may";
    // Ended once the process's notices reached the bound: about half a session's queue in.
    EXPECT_LT(rest.answered, unqueued + half + kMaxQueuedReleases / 4);
    EXPECT_FALSE(rest.late);
    EXPECT_TRUE(newcomerServed());
}

// Processes that connect and never say hello, each holding as many such connections as it
// may (or far more), alone or as a crowd that fills the service's whole pool: a newcomer's
// hello is still answered at once and its calls served.
TEST_F(CrowdTest, ConnectionsWithoutAHelloFromOneProcessOrACrowdLockNoNewcomerOut) {
    using binder_host::ipc::kMaxPendingHellos;
    using binder_host::ipc::kMaxPendingHellosTotal;
    struct Row {
        const char* what;
        size_t processes;
        size_t connectionsEach;
    };
    const Row kRows[] = {
            {"one process, the whole pool's worth", 1, kMaxPendingHellosTotal},
            {"a crowd at its caps, more than the pool",
             kMaxPendingHellosTotal / kMaxPendingHellos + 4, kMaxPendingHellos},
    };
    ASSERT_NO_FATAL_FAILURE(startPeer("hellos"));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<ConnectingProcess>> crowd;
        std::vector<std::unique_ptr<RawConnection>> silent;
        for (size_t p = 0; p < row.processes; ++p) {
            crowd.push_back(std::make_unique<ConnectingProcess>(servicePath()));
            ASSERT_TRUE(crowd.back()->running());
            for (size_t c = 0; c < row.connectionsEach; ++c) {
                silent.push_back(crowd.back()->connect());
                ASSERT_TRUE(silent.back()->connected());
            }
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            const long long helloMs = newcomerHelloMs();
            EXPECT_GE(helloMs, 0) << "attempt " << attempt << ": the newcomer was turned away";
        }
        EXPECT_TRUE(newcomerServed());
    }
}

// Five processes holding 51 call connections each take all but one of the service's 256;
// newcomers (processes of their own, and fresh threads of this one, all holding theirs at
// once) each get a call served, the process holding the most giving way to each.
TEST_F(CrowdTest, ACrowdHoldingEveryCallConnectionGivesWayToNewcomers) {
    constexpr size_t kTotal = binder_host::ipc::ServingPool::kMaxCallConnections;
    constexpr size_t kCrowd = 5;
    constexpr size_t kEach = kTotal / kCrowd;  // 51: with this process's own, the total
    ASSERT_NO_FATAL_FAILURE(startPeer("calls"));
    std::vector<std::unique_ptr<CallHoarder>> crowd;
    size_t answered = 0;
    for (size_t p = 0; p < kCrowd; ++p) {
        crowd.push_back(std::make_unique<CallHoarder>(servicePath()));
        ASSERT_NO_FATAL_FAILURE(crowd.back()->open(kEach));
        answered += crowd.back()->answered();
    }
    ASSERT_EQ(answered, kCrowd * kEach) << "the crowd did not get its connections";
    constexpr size_t kNewProcesses = 3;
    std::vector<std::unique_ptr<RawPeer>> newcomers;
    for (size_t i = 0; i < kNewProcesses; ++i) {
        SCOPED_TRACE(i);
        newcomers.push_back(std::make_unique<RawPeer>(servicePath()));
        ASSERT_NO_FATAL_FAILURE(newcomers.back()->open()) << "a newcomer process was turned away";
        uint64_t id = 0;
        ASSERT_NO_FATAL_FAILURE(newcomers.back()->serviceId(process_->serviceName(), &id));
    }
    constexpr size_t kNewThreads = 10;
    Callers callers(service_.rawHandle(), kNewThreads);
    EXPECT_EQ(callers.firstCallsServed(), kNewThreads) << "newcomer threads were turned away";
    int32_t value = 0;
    std::string text;
    EXPECT_EQ(echo(service_.rawHandle(), 3, "old", &value, &text), STATUS_OK)
            << "the client connected before the crowd lost its connection";
}

// A well-behaved client holding the most of a service's call connections gives way to a
// newcomer: the connection that gave way was between calls, and its thread's next call
// goes on a new connection once there is room again. The peer stays alive throughout.
TEST_F(CrowdTest, AClientWhoseConnectionGaveWayIsServedOnANewOne) {
    // A descriptor limit of about 60 makes the service's call connections' total 15.
    ASSERT_NO_FATAL_FAILURE(startPeer("gave-way", {"--nofile-limit=60"}));
    constexpr size_t kTotal = 60 / binder_host::ipc::kCallConnectionShare;
    // With this thread's own, every one of the total.
    Callers callers(service_.rawHandle(), kTotal - 1);
    ASSERT_EQ(callers.firstCallsServed(), kTotal - 1);
    {
        Callers oneMore(service_.rawHandle(), 1);
        ASSERT_EQ(oneMore.firstCallsServed(), 0u) << "the total is not full: it tests nothing";
    }
    {
        RawPeer newcomer(servicePath());
        ASSERT_NO_FATAL_FAILURE(newcomer.open()) << "the newcomer was turned away";
        uint64_t id = 0;
        ASSERT_NO_FATAL_FAILURE(newcomer.serviceId(process_->serviceName(), &id));
    }
    // The newcomer is gone, its place free again: every thread is served again.
    EXPECT_EQ(callers.callAgain(kPatienceMs), kTotal - 1);
    // This thread's connection is the idlest, made first.
    bool served = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!served && Clock::now() < deadline) {
        int32_t value = 0;
        std::string text;
        served = echo(service_.rawHandle(), 4, "again", &value, &text) == STATUS_OK;
    }
    EXPECT_TRUE(served);
    EXPECT_TRUE(AIBinder_isAlive(service_.rawHandle()))
            << "a connection that gave way was taken for the service's death";
}

// Five processes, each presenting a fresh token on every one of 60 lifelines, against a
// service whose descriptor limit (256) they could exhaust together: the lifelines' total
// (a quarter of the limit) is shared fairly, each connection is answered or closed, and
// newcomers get a session (a lifeline, a call connection, a call served).
TEST_F(CrowdTest, ACrowdHoldingEveryLifelineGivesWayToNewcomers) {
    constexpr size_t kLimit = 256;
    ASSERT_NO_FATAL_FAILURE(startPeer("lifelines", {"--nofile-limit=" + std::to_string(kLimit)}));
    constexpr size_t kCrowd = 5;
    constexpr size_t kEach = 60;
    std::vector<std::unique_ptr<LifelineHoarder>> crowd;
    size_t answered = 0;
    for (size_t p = 0; p < kCrowd; ++p) {
        crowd.push_back(std::make_unique<LifelineHoarder>(servicePath()));
        ASSERT_NO_FATAL_FAILURE(crowd.back()->open(kEach));
        EXPECT_FALSE(crowd.back()->unanswered()) << "process " << p << " was left unanswered";
        answered += crowd.back()->answered();
    }
    EXPECT_GE(answered, kLimit / binder_host::ipc::kLifelineShare) << "the crowd never filled it";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        RawPeer newcomer(servicePath());
        ASSERT_NO_FATAL_FAILURE(newcomer.open()) << "the newcomer got no session";
        uint64_t id = 0;
        ASSERT_NO_FATAL_FAILURE(newcomer.serviceId(process_->serviceName(), &id));
    }
    EXPECT_TRUE(newcomerServed());
}

// One process presenting 64 tokens, each holding the service object, registers grants of
// it for made-up receivers: together they get one process's cap, refused beyond it with
// STATUS_NO_MEMORY, while another process still gets its grants and calls are served.
TEST_F(CrowdTest, GrantsAreCappedForAProcessWhateverTokensItPresents) {
    using binder_host::ipc::kMaxGrantsPerProcess;
    constexpr size_t kTokens = 64;
    constexpr size_t kEach = kMaxGrantsPerProcess / kTokens;
    ASSERT_NO_FATAL_FAILURE(startPeer("grants"));
    ConnectingProcess hostile(servicePath());
    ASSERT_TRUE(hostile.running());
    struct Token {
        uint64_t token;
        std::unique_ptr<RawConnection> lifeline;
        std::unique_ptr<RawConnection> call;
        uint64_t service = 0;
    };
    std::vector<Token> tokens(kTokens);
    // A grant of the service object for receiver `receiver`; the reply's status.
    uint64_t receiver = 0x7265630000000000ull;
    const auto grant = [&](RawConnection& call, uint64_t service, uint32_t* status) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGrant);
        header.target = ++receiver;
        header.code = 4242;  // the receiver's pid
        ASSERT_TRUE(call.send(header, &service, sizeof service));
        std::vector<uint8_t> reply;
        ASSERT_EQ(call.read(&header, &reply), RawConnection::Read::kFrame);
        ASSERT_EQ(header.type, static_cast<uint16_t>(FrameType::kReply));
        *status = header.code;
    };
    for (size_t i = 0; i < kTokens; ++i) {
        SCOPED_TRACE(i);
        Token& t = tokens[i];
        t.token = freshToken();
        t.lifeline = hostile.connect();
        ASSERT_TRUE(t.lifeline->hello(ConnectionKind::kLifeline, t.token));
        ASSERT_EQ(t.lifeline->answer(), RawConnection::Answer::kAck);
        t.call = hostile.connect();
        ASSERT_TRUE(t.call->hello(ConnectionKind::kCall, t.token));
        ASSERT_EQ(t.call->answer(), RawConnection::Answer::kAck);
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGetService);
        const std::string& name = process_->serviceName();
        ASSERT_TRUE(t.call->send(header, name.data(), name.size()));
        std::vector<uint8_t> reply;
        ASSERT_EQ(t.call->read(&header, &reply), RawConnection::Read::kFrame);
        ASSERT_GE(reply.size(), binder_host::kWireObjectSize);
        std::memcpy(&t.service, reply.data() + reply.size() - binder_host::kWireObjectSize + 16,
                    sizeof t.service);
        for (size_t g = 0; g < kEach; ++g) {
            uint32_t status = 0;
            ASSERT_NO_FATAL_FAILURE(grant(*t.call, t.service, &status));
            ASSERT_EQ(status, static_cast<uint32_t>(STATUS_OK)) << "grant " << g;
        }
    }
    // The process's cap is reached: every token of it is refused.
    size_t refused = 0;
    for (Token& t : tokens) {
        uint32_t status = 0;
        ASSERT_NO_FATAL_FAILURE(grant(*t.call, t.service, &status));
        refused += status == static_cast<uint32_t>(STATUS_NO_MEMORY);
    }
    EXPECT_EQ(refused, kTokens) << "fresh tokens bought the process more grants";
    RawPeer other(servicePath());
    ASSERT_NO_FATAL_FAILURE(other.open());
    uint64_t service = 0;
    ASSERT_NO_FATAL_FAILURE(other.serviceId(process_->serviceName(), &service));
    uint32_t status = 0;
    ASSERT_NO_FATAL_FAILURE(grant(other.call(), service, &status));
    EXPECT_EQ(status, static_cast<uint32_t>(STATUS_OK)) << "another process was refused";
    EXPECT_TRUE(newcomerServed());
}

// Crowds at their caps all at once against a service with a 1024-descriptor limit: processes
// holding lifelines under fresh tokens, processes holding call connections, processes
// holding connections without a hello. A newcomer process still gets a session and a call
// served, and a fresh thread of this process a call, well within the bound.
TEST_F(CrowdTest, ANewcomerIsServedWhileCrowdsHoldEveryPoolAtOnce) {
    using binder_host::ipc::kMaxPendingHellos;
    using binder_host::ipc::kMaxPendingHellosTotal;
    constexpr size_t kLimit = 1024;
    constexpr long long kBoundMs = 5000;
    ASSERT_NO_FATAL_FAILURE(startPeer("crowds", {"--nofile-limit=" + std::to_string(kLimit)}));
    // Lifelines: four processes, each a quarter of the lifelines' total and some more.
    constexpr size_t kLifelines = kLimit / binder_host::ipc::kLifelineShare;
    std::vector<std::unique_ptr<LifelineHoarder>> lifelines;
    for (int p = 0; p < 4; ++p) {
        lifelines.push_back(std::make_unique<LifelineHoarder>(servicePath()));
        ASSERT_NO_FATAL_FAILURE(lifelines.back()->open(kLifelines / 4 + 8));
        ASSERT_FALSE(lifelines.back()->unanswered()) << "lifeline process " << p;
    }
    // Call connections: five processes at 51, with this process's own the total.
    constexpr size_t kCalls = binder_host::ipc::ServingPool::kMaxCallConnections;
    std::vector<std::unique_ptr<CallHoarder>> calls;
    for (int p = 0; p < 5; ++p) {
        calls.push_back(std::make_unique<CallHoarder>(servicePath()));
        ASSERT_NO_FATAL_FAILURE(calls.back()->open(kCalls / 5));
    }
    // Connections without a hello, last, as they are closed 2 s after their accept: more
    // processes at their caps than the pool holds.
    std::vector<std::unique_ptr<ConnectingProcess>> silentProcesses;
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (size_t p = 0; p < kMaxPendingHellosTotal / kMaxPendingHellos + 2; ++p) {
        silentProcesses.push_back(std::make_unique<ConnectingProcess>(servicePath()));
        ASSERT_TRUE(silentProcesses.back()->running());
        for (size_t c = 0; c < kMaxPendingHellos; ++c) {
            silent.push_back(silentProcesses.back()->connect());
            ASSERT_TRUE(silent.back()->connected());
        }
    }
    const Clock::time_point start = Clock::now();
    RawPeer newcomer(servicePath());
    ASSERT_NO_FATAL_FAILURE(newcomer.open()) << "the newcomer got no session";
    uint64_t id = 0;
    ASSERT_NO_FATAL_FAILURE(newcomer.serviceId(process_->serviceName(), &id));
    const long long sessionMs = msSince(start);
    const Clock::time_point threadStart = Clock::now();
    EXPECT_TRUE(newcomerServed()) << "a fresh thread of this process was not served";
    const long long threadMs = msSince(threadStart);
    EXPECT_LT(sessionMs, kBoundMs);
    EXPECT_LT(threadMs, kBoundMs);
    std::printf("newcomer process: session and call in %lld ms; fresh thread: call in %lld ms\n",
                sessionMs, threadMs);
}

}  // namespace
}  // namespace transport_test
