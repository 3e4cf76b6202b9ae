// A hostile process of the same user against the socket transport: it speaks the protocol
// by hand, claims identities that are not its own and names objects it was never given.
// A peer's identity is the kernel's, and it reaches only what was sent to it or published
// by name; whatever it tries ends its own connections, never another process's session.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <binder_host/service_names.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>

#include "parcel.h"
#include "peer_process.h"
#include "raw_connection.h"
#include "socket/calls.h"
#include "socket/frame.h"
#include "socket/sealed_payload.h"
#include "socket/socket_codec.h"
#include "test_binder.h"
#include "wire.h"

namespace transport_test {
namespace {

using binder_host::ipc::ConnectionKind;
using binder_host::ipc::ForwardedBinder;
using binder_host::ipc::FrameHeader;
using binder_host::ipc::FrameType;

// The token of the process with this pid, read from its endpoint's name in the directory
// ("proc.<pid>.<token in hex>"), as any process that can list the directory can; 0 when
// there is none.
uint64_t tokenOf(pid_t pid) {
    const std::string prefix = "proc." + std::to_string(pid) + ".";
    uint64_t token = 0;
    DIR* dir = ::opendir(directory().c_str());
    if (dir == nullptr) return 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0)
            token = std::strtoull(name.c_str() + prefix.size(), nullptr, 16);
    }
    ::closedir(dir);
    return token;
}

// A process of its own identity (a fresh token, this process's uid, and this process's pid
// or that of the child connecting for it) with a lifeline and a call connection to the peer
// behind `path`, sending frames by hand.
class RawPeer {
public:
    RawPeer(const std::string& path, uint64_t token)
        : lifeline_(std::make_unique<RawConnection>(path)),
          call_(std::make_unique<RawConnection>(path)),
          token_(token) {}
    RawPeer(ConnectingProcess& process, uint64_t token)
        : lifeline_(process.connect()), call_(process.connect()), token_(token) {}

    void open() {
        ASSERT_TRUE(lifeline_->connected());
        ASSERT_TRUE(lifeline_->hello(ConnectionKind::kLifeline, token_));
        ASSERT_EQ(lifeline_->answer(), RawConnection::Answer::kAck);
        ASSERT_TRUE(call_->connected());
        ASSERT_TRUE(call_->hello(ConnectionKind::kCall, token_));
        ASSERT_EQ(call_->answer(), RawConnection::Answer::kAck);
    }

    // The id of the object published under `instance`, asked for by name as anyone may.
    void serviceId(const std::string& instance, uint64_t* id) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kGetService);
        ASSERT_TRUE(call_->send(header, instance.data(), instance.size()));
        std::vector<uint8_t> reply;
        ASSERT_EQ(call_->read(&header, &reply), RawConnection::Read::kFrame);
        ASSERT_EQ(header.type, static_cast<uint16_t>(FrameType::kReply));
        ASSERT_EQ(header.code, static_cast<uint32_t>(STATUS_OK));
        // The reply parcel: its header, one binder record, one object entry.
        ASSERT_EQ(reply.size(), binder_host::kWireHeaderSize + binder_host::kObjectRecordSize +
                                        binder_host::kWireObjectSize);
        uint32_t kind;
        const uint8_t* object = reply.data() + reply.size() - binder_host::kWireObjectSize;
        std::memcpy(&kind, object + 8, sizeof kind);
        ASSERT_EQ(kind, binder_host::ipc::kSenderBinder);
        std::memcpy(id, object + 16, sizeof *id);
    }

    // The kReply to a request just sent, which carries nothing but its status.
    void statusReply(int32_t* status) {
        FrameHeader header;
        std::vector<uint8_t> payload;
        ASSERT_EQ(call_->read(&header, &payload), RawConnection::Read::kFrame);
        ASSERT_EQ(header.type, static_cast<uint16_t>(FrameType::kReply));
        EXPECT_TRUE(payload.empty());
        *status = static_cast<int32_t>(header.code);
    }

    // Both of its connections were closed unanswered.
    void expectEnded() {
        FrameHeader header;
        std::vector<uint8_t> payload;
        EXPECT_EQ(call_->read(&header, &payload), RawConnection::Read::kClosed)
                << "answered with type " << header.type << ", status "
                << static_cast<int32_t>(header.code);
        EXPECT_TRUE(lifeline_->closedByPeer()) << "the refused peer keeps its lifeline";
    }

    RawConnection& lifeline() { return *lifeline_; }
    RawConnection& call() { return *call_; }

private:
    const std::unique_ptr<RawConnection> lifeline_;
    const std::unique_ptr<RawConnection> call_;
    const uint64_t token_;
};

class TrustTest : public ::testing::Test {
protected:
    static std::string uniqueName(const char* what) {
        static int counter = 0;
        return "trust." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "." + what;
    }
    static uint64_t freshToken() {
        static uint64_t counter = 0;
        return 0x7a57000000000000ull + (static_cast<uint64_t>(::getpid()) << 16) + ++counter;
    }

    void startPeer(const char* what) {
        peerService_.replace();
        peer_ = std::make_unique<PeerProcess>(uniqueName(what));
        ASSERT_EQ(peer_->error(), "");
        peerService_.replace(peer_->service());
        ASSERT_NE(peerService_.rawHandle(), nullptr) << "the peer never published its service";
    }

    // Still served the ordinary way.
    void expectPeerServes() {
        int32_t value = 0;
        std::string text;
        EXPECT_EQ(echo(peerService_.rawHandle(), 21, "still", &value, &text), STATUS_OK);
        EXPECT_EQ(value, 21);
    }

    // A peer with an object of its own that only this process's transport was given, and
    // a hostile process connected to the peer that asked for its service's id by name.
    void startOwnerAndHostile() {
        ASSERT_NO_FATAL_FAILURE(startPeer("owner"));
        AIBinder* given = nullptr;
        ASSERT_EQ(callForBinder(peerService_.rawHandle(), kNewObject, &given), STATUS_OK);
        ownObject_.replace(given);
        ASSERT_TRUE(AIBinder_associateClass(ownObject_.rawHandle(), peerClass()));
        hostile_ = std::make_unique<RawPeer>(listingPath(peer_->serviceName()), freshToken());
        ASSERT_NO_FATAL_FAILURE(hostile_->open());
        ASSERT_NO_FATAL_FAILURE(hostile_->serviceId(peer_->serviceName(), &serviceId_));
    }

    // The peer closed the hostile process's connections unanswered, and still serves this
    // process its object (kNotify of `value` answers 1000 + value) and its service.
    void expectOnlyTheHostileEnded(int32_t value) {
        hostile_->expectEnded();
        int32_t result = 0;
        EXPECT_EQ(callInt(ownObject_.rawHandle(), kNotify, value, &result), STATUS_OK);
        EXPECT_EQ(result, 1000 + value);
        expectPeerServes();
    }

    // Destroyed in reverse order: what the peer serves goes before the peer.
    std::unique_ptr<PeerProcess> peer_;
    ndk::SpAIBinder peerService_;
    ndk::SpAIBinder ownObject_;
    std::unique_ptr<RawPeer> hostile_;
    uint64_t serviceId_ = 0;
};

TEST_F(TrustTest, AnImpostorOfALiveClientIsRefusedAndTheClientKeepsItsSession) {
    struct Row {
        const char* what;
        ConnectionKind kind;
        bool garbageAfterHello;  // a call connection ends its peer only by breaking the protocol
    };
    const Row kRows[] = {
            {"a lifeline that closes at once", ConnectionKind::kLifeline, false},
            {"a call connection that sends garbage", ConnectionKind::kCall, true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // This process is the service; the peer is its client, whose callback it holds.
        const std::string name = uniqueName("service");
        ndk::SpAIBinder service(newObject());
        ASSERT_EQ(AServiceManager_addService(service.rawHandle(), name.c_str()), EX_NONE);
        ASSERT_NO_FATAL_FAILURE(startPeer("client"));
        int32_t held = -1;
        ASSERT_EQ(callWithString(peerService_.rawHandle(), kHoldAt, name, &held), STATUS_OK);
        ASSERT_EQ(held, STATUS_OK);
        const uint64_t clientToken = tokenOf(peer_->pid());
        ASSERT_NE(clientToken, 0u);
        int deathsBefore;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            deathsBefore = state().deaths;
        }
        {
            RawConnection impostor(listingPath(name));
            ASSERT_TRUE(impostor.connected());
            // Its own pid and uid, which the kernel confirms; the token is the client's.
            ASSERT_TRUE(impostor.hello(row.kind, clientToken));
            EXPECT_EQ(impostor.answer(), RawConnection::Answer::kClosed)
                    << "a hello claiming another process's token";
            if (row.garbageAfterHello) {
                const uint32_t garbage[8] = {0xdeadbeef};
                impostor.sendBytes(garbage, sizeof garbage);
                EXPECT_TRUE(impostor.closedByPeer());
            }
        }
        // A lookup the looper answers after the impostor closed: the close has been seen.
        RawConnection barrier(listingPath(name));
        ASSERT_TRUE(barrier.hello(ConnectionKind::kLookup, freshToken()));
        ASSERT_EQ(barrier.answer(), RawConnection::Answer::kAck);

        // The client's callback is still delivered, and nobody was told of a death.
        HeldCall delivered;
        ASSERT_EQ(callHeld(service.rawHandle(), 8, &delivered), STATUS_OK);
        EXPECT_EQ(delivered.status, STATUS_OK);
        EXPECT_EQ(delivered.result, 1008);
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            EXPECT_EQ(state().deaths, deathsBefore) << "the service saw its client die";
        }
        expectPeerServes();  // and the client still reaches the service's process
        ASSERT_EQ(callInt(service.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
    }
}

TEST_F(TrustTest, AHelloIsAcceptedOnlyWithTheKernelsPidAndUid) {
    ASSERT_NO_FATAL_FAILURE(startPeer("peer"));
    const std::string path = listingPath(peer_->serviceName());
    // A process with a lifeline of its own, for the call connection rows.
    const uint64_t own = freshToken();
    RawConnection lifeline(path);
    ASSERT_TRUE(lifeline.hello(ConnectionKind::kLifeline, own));
    ASSERT_EQ(lifeline.answer(), RawConnection::Answer::kAck);

    struct Row {
        const char* what;
        ConnectionKind kind;
        uint64_t token;
        pid_t pid;
        uid_t uid;
        bool accepted;
    };
    const pid_t other = peer_->pid();  // a live process that is not the sender
    const Row kRows[] = {
            {"lifeline, the kernel's pid and uid", ConnectionKind::kLifeline, freshToken(),
             ::getpid(), ::geteuid(), true},
            {"lifeline, another pid", ConnectionKind::kLifeline, freshToken(), other, ::geteuid(),
             false},
            {"lifeline, another uid", ConnectionKind::kLifeline, freshToken(), ::getpid(),
             ::geteuid() + 1, false},
            {"call, the kernel's pid and uid", ConnectionKind::kCall, own, ::getpid(), ::geteuid(),
             true},
            {"call, another pid", ConnectionKind::kCall, own, other, ::geteuid(), false},
            {"call, another uid", ConnectionKind::kCall, own, ::getpid(), ::geteuid() + 1, false},
            {"lookup, another pid", ConnectionKind::kLookup, freshToken(), other, ::geteuid(),
             false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        RawConnection raw(path);
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.hello(row.kind, row.token, row.pid, row.uid));
        EXPECT_EQ(raw.answer(),
                  row.accepted ? RawConnection::Answer::kAck : RawConnection::Answer::kClosed);
    }
    expectPeerServes();
}

TEST_F(TrustTest, AnAcquireOfAnObjectNeverGrantedIsRefusedAndTheObjectStaysOutOfReach) {
    ASSERT_NO_FATAL_FAILURE(startOwnerAndHostile());
    // Ids are handed out in order: the object made after the service was exported next.
    const uint64_t notGiven = serviceId_ + 1;
    // Asking ends nobody (it may have been sent a forged entry) and gains nothing, however
    // often it asks; its connection goes on being served.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        FrameHeader acquire;
        acquire.type = static_cast<uint16_t>(FrameType::kAcquire);
        acquire.target = notGiven;
        ASSERT_TRUE(hostile_->call().send(acquire, nullptr, 0));
        int32_t status = 0;
        ASSERT_NO_FATAL_FAILURE(hostile_->statusReply(&status));
        EXPECT_EQ(status, binder_host::ipc::kAcquireRefused);
        uint64_t id = 0;
        ASSERT_NO_FATAL_FAILURE(hostile_->serviceId(peer_->serviceName(), &id));
        EXPECT_EQ(id, serviceId_);
    }
    // Still not its to call: naming it ends it, as any object it does not hold.
    const std::vector<uint8_t> request = requestWithTokenOnly(kPeerDescriptor);
    FrameHeader transaction;
    transaction.type = static_cast<uint16_t>(FrameType::kTransaction);
    transaction.code = kNotify;
    transaction.target = notGiven;
    ASSERT_TRUE(hostile_->call().send(transaction, request.data(), request.size()));
    expectOnlyTheHostileEnded(4);
}

TEST_F(TrustTest, AForwardedBinderItsOwnerNeverGrantedFailsTheCallAndEndsNobody) {
    // The owner is the peer; the hostile process connected to it holds its service, which
    // this process no longer does, so the owner exports it still but never granted it here.
    ASSERT_NO_FATAL_FAILURE(startOwnerAndHostile());
    peerService_.replace();
    const std::string name = uniqueName("receiver");
    ndk::SpAIBinder service(newObject());
    ASSERT_EQ(AServiceManager_addService(service.rawHandle(), name.c_str()), EX_NONE);
    ForwardedBinder forwarded;
    forwarded.ownerToken = tokenOf(peer_->pid());
    forwarded.ownerPid = peer_->pid();
    ASSERT_NE(forwarded.ownerToken, 0u);

    struct Row {
        const char* what;
        uint64_t object;
    };
    // Either the sender forged the entry or the owner lies about its grant; we cannot tell,
    // so the call fails as for an object gone, and nobody is ended.
    const Row kRows[] = {
            {"an object the owner exports but never granted us", serviceId_},
            {"an object the owner no longer has", serviceId_ + 100},
    };
    int32_t value = 10;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // A process of its own sends this process a call forwarding the owner's object.
        ConnectingProcess process(listingPath(name));
        ASSERT_TRUE(process.running());
        RawPeer forger(process, freshToken());
        ASSERT_NO_FATAL_FAILURE(forger.open());
        uint64_t serviceId = 0;
        ASSERT_NO_FATAL_FAILURE(forger.serviceId(name, &serviceId));
        forwarded.object = row.object;
        const std::vector<uint8_t> request =
                requestWithForwardedBinder(kPeerDescriptor, forwarded, 5);
        FrameHeader transaction;
        transaction.type = static_cast<uint16_t>(FrameType::kTransaction);
        transaction.code = kCallBack;
        transaction.target = serviceId;
        transaction.forwardCount = 1;
        ASSERT_TRUE(forger.call().send(transaction, request.data(), request.size()));
        int32_t status = 0;
        ASSERT_NO_FATAL_FAILURE(forger.statusReply(&status));
        EXPECT_EQ(status, STATUS_DEAD_OBJECT);
        uint64_t again = 0;
        ASSERT_NO_FATAL_FAILURE(forger.serviceId(name, &again));
        EXPECT_EQ(again, serviceId) << "its session goes on";
        // Neither this process nor the owner ended the other: the owner's object we hold
        // is served on as before, and the owner serves the hostile process too.
        int32_t result = 0;
        EXPECT_EQ(callInt(ownObject_.rawHandle(), kNotify, ++value, &result), STATUS_OK);
        EXPECT_EQ(result, 1000 + value);
        uint64_t id = 0;
        ASSERT_NO_FATAL_FAILURE(hostile_->serviceId(peer_->serviceName(), &id));
        EXPECT_EQ(id, serviceId_);
    }
}

TEST_F(TrustTest, AForwardedEntryNamingTheReceiversOwnObjectNeedsItsSenderToHoldIt) {
    ASSERT_NO_FATAL_FAILURE(startOwnerAndHostile());
    // kCallBack on the service with the peer's own object, as if a third process had
    // passed it on: the peer would call it and answer 1000 + 5.
    ForwardedBinder forwarded;
    forwarded.ownerToken = tokenOf(peer_->pid());
    forwarded.ownerPid = peer_->pid();
    forwarded.object = serviceId_ + 1;
    ASSERT_NE(forwarded.ownerToken, 0u);
    const std::vector<uint8_t> request = requestWithForwardedBinder(kPeerDescriptor, forwarded, 5);
    FrameHeader transaction;
    transaction.type = static_cast<uint16_t>(FrameType::kTransaction);
    transaction.code = kCallBack;
    transaction.target = serviceId_;
    transaction.forwardCount = 1;
    ASSERT_TRUE(hostile_->call().send(transaction, request.data(), request.size()));
    expectOnlyTheHostileEnded(6);
}

TEST_F(TrustTest, ABinderForwardedInARequestOrAReplyIsAcquiredAgainstTheForwardersGrant) {
    PeerProcess owner(uniqueName("owner"));
    PeerProcess holder(uniqueName("holder"));
    ASSERT_EQ(owner.error(), "");
    ASSERT_EQ(holder.error(), "");
    ndk::SpAIBinder holderService(holder.service());
    ASSERT_NE(holderService.rawHandle(), nullptr);
    {
        ndk::SpAIBinder ownerService(owner.service());
        ASSERT_NE(ownerService.rawHandle(), nullptr);
        // We forward it in a request: our grant lets the holder take its own reference.
        ASSERT_EQ(callWithBinder(holderService.rawHandle(), kHold, ownerService.rawHandle(), 0,
                                 nullptr),
                  STATUS_OK);
    }
    // Ours is gone, so the holder's reply forwards it to a process that holds nothing of
    // it: the holder's grant is what lets us acquire it again.
    AIBinder* back = nullptr;
    ASSERT_EQ(callForBinder(holderService.rawHandle(), kGetHeld, &back), STATUS_OK);
    ndk::SpAIBinder returned(back);
    ASSERT_NE(returned.rawHandle(), nullptr);
    ASSERT_TRUE(AIBinder_associateClass(returned.rawHandle(), peerClass()));
    int32_t identity[3] = {};
    ASSERT_EQ(callForInts(returned.rawHandle(), kIdentity, identity, 3), STATUS_OK);
    EXPECT_EQ(identity[2], owner.pid());
    ASSERT_EQ(callInt(holderService.rawHandle(), kDropHeld, 0, nullptr), STATUS_OK);
}

namespace sealed {

// The children started while a test holds this seal payloads of more than kThreshold bytes
// (BINDER_HOST_SEALED_BYTES, which they inherit and read once); by default none does.
constexpr size_t kThreshold = 256 * 1024;
class SealingChildren {
public:
    SealingChildren() {
        ::setenv("BINDER_HOST_SEALED_BYTES", std::to_string(kThreshold).c_str(), 1);
    }
    ~SealingChildren() { ::unsetenv("BINDER_HOST_SEALED_BYTES"); }
};

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;

// The wire form of the echo's reply: `value`, then `text`.
std::vector<uint8_t> echoReply(int32_t value, const std::string& text) {
    // A request with an empty token is 8 bytes longer: its length word and its padding.
    std::vector<uint8_t> reply = requestWithValueAndText("", value, text);
    reply.erase(reply.begin() + 8, reply.begin() + 16);
    const auto dataSize = static_cast<uint32_t>(reply.size() - 8);
    std::memcpy(reply.data(), &dataSize, sizeof dataSize);
    return reply;
}

// A memfd holding `bytes`, with `seals` added; `mapping` (when not null) is left holding a
// writable shared mapping of it, which keeps F_SEAL_WRITE from being added.
int memfdWith(const std::vector<uint8_t>& bytes, int seals, bool allowSealing, void** mapping) {
    const int fd =
            ::memfd_create("trust-test", MFD_CLOEXEC | (allowSealing ? MFD_ALLOW_SEALING : 0));
    if (fd < 0) return -1;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    if (mapping != nullptr) {
        *mapping = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (*mapping == MAP_FAILED) *mapping = nullptr;
    }
    if (seals != 0 && ::fcntl(fd, F_ADD_SEALS, seals) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace sealed

// A payload in a memfd is read only when the kernel keeps its sender from changing it: all
// four seals, and exactly the size the header announces. Anything else is a malformed frame
// that ends that peer alone; the peer goes on serving everyone else.
TEST_F(TrustTest, ASealedPayloadIsTakenOnlyFromAMemfdSealedAgainstEveryChange) {
    using namespace sealed;
    const SealingChildren sealing;
    struct Row {
        const char* what;
        int seals;
        bool allowSealing;
        bool writableMapping;  // kept by the sender while the frame travels
        int sizeDelta;         // announced minus actual
        bool pipeInstead;      // not a memfd at all
        bool served;
    };
    const Row kRows[] = {
            {"all four seals, the size announced", kAllSeals, true, false, 0, false, true},
            {"no seals", 0, true, false, 0, false, false},
            {"a writable mapping kept, so no F_SEAL_WRITE",
             F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL, true, true, 0, false, false},
            {"no F_SEAL_SHRINK", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SEAL, true, false, 0, false,
             false},
            {"no F_SEAL_GROW", F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_SEAL, true, false, 0, false,
             false},
            {"no F_SEAL_SEAL (seals could still change)",
             F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK, true, false, 0, false, false},
            {"made without sealing allowed", 0, false, false, 0, false, false},
            {"four bytes more announced than it holds", kAllSeals, true, false, 4, false, false},
            {"four bytes fewer announced than it holds", kAllSeals, true, false, -4, false, false},
            {"a pipe in its place", 0, true, false, 0, true, false},
    };
    // Over the threshold, as a well-behaved sender would seal it; the echo's reply too.
    const std::string text(kThreshold + 100, 'q');
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(startOwnerAndHostile());
        const int32_t value = 7;
        const std::vector<uint8_t> request = requestWithValueAndText(kPeerDescriptor, value, text);
        void* mapping = nullptr;
        int fd = -1;
        int pipeEnds[2] = {-1, -1};
        if (row.pipeInstead) {
            ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
            fd = pipeEnds[0];
        } else {
            fd = memfdWith(request, row.seals, row.allowSealing,
                           row.writableMapping ? &mapping : nullptr);
        }
        ASSERT_GE(fd, 0);
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kTransaction);
        header.code = kEcho;
        header.target = serviceId_;
        const auto announced =
                static_cast<uint32_t>(static_cast<int64_t>(request.size()) + row.sizeDelta);
        ASSERT_TRUE(hostile_->call().sendSealed(header, fd, announced));
        if (row.served) {
            FrameHeader reply;
            std::vector<uint8_t> inline_;
            std::vector<int> fds;
            ASSERT_EQ(hostile_->call().readWithFds(&reply, &inline_, &fds),
                      RawConnection::Read::kFrame);
            EXPECT_EQ(reply.type, static_cast<uint16_t>(FrameType::kReply));
            EXPECT_EQ(static_cast<int32_t>(reply.code), STATUS_OK);
            // The reply is as large, and comes back sealed the same way.
            EXPECT_EQ(reply.length, 0u);
            ASSERT_EQ(fds.size(), 1u);
            EXPECT_EQ(::fcntl(fds[0], F_GET_SEALS) & kAllSeals, kAllSeals);
            std::vector<uint8_t> bytes(reply.sealedLength);
            EXPECT_EQ(::pread(fds[0], bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            for (int descriptor : fds) ::close(descriptor);
            // The echo's reply parcel: the value, then the same string, nothing else.
            EXPECT_TRUE(bytes == echoReply(value, text)) << "the reply's bytes differ";
            expectPeerServes();
        } else {
            ASSERT_NO_FATAL_FAILURE(expectOnlyTheHostileEnded(value));
        }
        if (mapping != nullptr) ::munmap(mapping, request.size());
        ::close(fd);
        if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    }
}

// A payload up to the threshold travels inline, one byte group more travels sealed, and
// either way arrives byte for byte: the child echoes what it got, its reply as large as
// each row says, sealed exactly when larger than the threshold.
TEST_F(TrustTest, PayloadsJustUnderAndJustOverTheThresholdArriveByteForByte) {
    using namespace sealed;
    const SealingChildren sealing;
    ASSERT_NO_FATAL_FAILURE(startOwnerAndHostile());
    // The reply's wire form: 8 bytes of header, the value, the text's length word, then
    // the text, its terminator and padding (a multiple of 4 here).
    const size_t kReplySizes[] = {kThreshold - 4, kThreshold, kThreshold + 4, 1024 * 1024,
                                  kThreshold / 2};
    int32_t value = 0;
    for (const size_t replySize : kReplySizes) {
        SCOPED_TRACE(replySize);
        std::string text(replySize - 17, 'a');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + (i * 7 + replySize) % 26);
        const std::vector<uint8_t> expected = echoReply(++value, text);
        ASSERT_EQ(expected.size(), replySize);
        const std::vector<uint8_t> request = requestWithValueAndText(kPeerDescriptor, value, text);
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kTransaction);
        header.code = kEcho;
        header.target = serviceId_;
        // Sent as the platform sends it: sealed when over the threshold.
        int memfd = -1;
        if (request.size() > kThreshold) {
            memfd = memfdWith(request, kAllSeals, true, nullptr);
            ASSERT_GE(memfd, 0);
            ASSERT_TRUE(hostile_->call().sendSealed(header, memfd,
                                                    static_cast<uint32_t>(request.size())));
            ::close(memfd);
        } else {
            ASSERT_TRUE(hostile_->call().send(header, request.data(), request.size()));
        }
        FrameHeader reply;
        std::vector<uint8_t> bytes;
        std::vector<int> fds;
        ASSERT_EQ(hostile_->call().readWithFds(&reply, &bytes, &fds), RawConnection::Read::kFrame);
        ASSERT_EQ(reply.type, static_cast<uint16_t>(FrameType::kReply));
        ASSERT_EQ(static_cast<int32_t>(reply.code), STATUS_OK);
        if (replySize > kThreshold) {
            EXPECT_EQ(reply.length, 0u);
            EXPECT_EQ(reply.sealedLength, replySize);
            ASSERT_EQ(fds.size(), 1u) << "a sealed reply carries its memfd alone";
            EXPECT_EQ(::fcntl(fds[0], F_GET_SEALS) & kAllSeals, kAllSeals);
            bytes.resize(reply.sealedLength);
            EXPECT_EQ(::pread(fds[0], bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
        } else {
            EXPECT_EQ(reply.sealedLength, 0u);
            EXPECT_TRUE(fds.empty());
        }
        for (int fd : fds) ::close(fd);
        EXPECT_TRUE(bytes == expected) << "the echo's " << bytes.size() << " bytes differ";
    }
    expectPeerServes();
}

// Buffers are reused from call to call (kept by the thread, or by the process when large),
// never cleared: a short reply after a long one holds only its own bytes, its padding zero,
// nothing of the long one's beyond its end.
TEST_F(TrustTest, AShortReplyAfterALongOneCarriesNothingOfTheLongOne) {
    ASSERT_NO_FATAL_FAILURE(startOwnerAndHostile());
    // Long enough to take the process's large buffers, short enough to stay inline.
    const std::string texts[] = {std::string(200 * 1024 + 3, 'L'), "s", std::string(70 * 1024, 'M'),
                                 "tw"};
    int32_t value = 40;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kTransaction);
        header.code = kEcho;
        header.target = serviceId_;
        const std::vector<uint8_t> request =
                requestWithValueAndText(kPeerDescriptor, ++value, text);
        ASSERT_TRUE(hostile_->call().send(header, request.data(), request.size()));
        FrameHeader reply;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(hostile_->call().read(&reply, &bytes), RawConnection::Read::kFrame);
        ASSERT_EQ(reply.type, static_cast<uint16_t>(FrameType::kReply));
        ASSERT_EQ(static_cast<int32_t>(reply.code), STATUS_OK);
        const std::vector<uint8_t> expected = sealed::echoReply(value, text);
        EXPECT_TRUE(bytes == expected)
                << "reply of " << bytes.size() << " bytes, expected " << expected.size();
    }
    expectPeerServes();
}

}  // namespace
}  // namespace transport_test
