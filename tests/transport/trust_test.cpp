// A hostile process of the same user against the socket transport: it speaks the protocol
// by hand, claims identities that are not its own and names objects it was never given.
// A peer's identity is the kernel's, and it reaches only what was sent to it or published
// by name; whatever it tries ends its own connections, never another process's session.
#include <dirent.h>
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

TEST_F(TrustTest, AForwardedBinderItsOwnerNeverGrantedEndsItsSenderAndNotTheOwner) {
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
        bool senderEnded;  // or answered STATUS_DEAD_OBJECT, as for a forwarder that died
    };
    const Row kRows[] = {
            {"an object the owner exports but never granted us", serviceId_, true},
            {"an object the owner no longer has", serviceId_ + 100, false},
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
        if (row.senderEnded) {
            forger.expectEnded();
        } else {
            int32_t status = 0;
            ASSERT_NO_FATAL_FAILURE(forger.statusReply(&status));
            EXPECT_EQ(status, STATUS_DEAD_OBJECT);
            uint64_t again = 0;
            ASSERT_NO_FATAL_FAILURE(forger.serviceId(name, &again));
            EXPECT_EQ(again, serviceId) << "its session goes on";
        }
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

}  // namespace
}  // namespace transport_test
