// The service registry on its own, in a directory of the test's own, with a looper that
// answers its sockets and a stand-in for the transport (RegistryLinks): what publishing
// leaves in the directory, each refusal and its reason, and when it asks for a peer.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/temp_dir.h>

#include "binder.h"
#include "socket/endpoint.h"
#include "socket/instance_name.h"
#include "socket/looper.h"
#include "socket/service_registry.h"
#include "socket/socket_io.h"

namespace binder_host::ipc {
namespace {

// The transport as the looper sees it here: it answers hellos as this endpoint, and has no
// peers.
class EndpointOnly final : public PeerEvents {
public:
    explicit EndpointOnly(const Endpoint& endpoint) : endpoint_(endpoint) {}
    uint64_t token() const override { return endpoint_.token(); }
    HelloPayload helloOf(ConnectionKind kind) const override { return endpoint_.hello(kind); }
    std::shared_ptr<Peer> acceptLifeline(const HelloPayload&, int) override { return nullptr; }
    std::shared_ptr<Peer> findPeer(uint64_t) override { return nullptr; }
    void serveCallConnection(UniqueFd, std::shared_ptr<Peer>, PeerCredentials,
                             const HelloPayload&) override {}
    bool release(uint64_t, uint64_t, uint64_t) override { return false; }
    void peerDied(const std::shared_ptr<Peer>&) override {}

private:
    const Endpoint& endpoint_;
};

// The transport as the registry sees it: starting succeeds or not as told, and a peer is
// never reached (each ask is recorded).
class RecordingLinks final : public RegistryLinks {
public:
    binder_status_t start() override { return startStatus; }
    binder_status_t connectPeer(uint64_t token, pid_t pid, std::shared_ptr<Peer>*) override {
        asked.emplace_back(token, pid);
        return STATUS_DEAD_OBJECT;
    }
    CallLinks& callLinks() override { std::abort(); }  // only after a peer was connected

    binder_status_t startStatus = STATUS_OK;
    // Called on the test's thread only.
    std::vector<std::pair<uint64_t, pid_t>> asked;
};

const AIBinder_Class* serviceClass() {
    static const AIBinder_Class* clazz = defineClass(
            "orvek.test.IRegistered", nullptr, [](void*) {}, nullptr);
    return clazz;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(directory_.path().empty()) << directory_.error();
        // The endpoint reads its directory once, as it is made.
        const char* before = std::getenv("BINDER_HOST_DIR");
        const std::optional<std::string> saved =
                before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("BINDER_HOST_DIR", directory_.path().c_str(), 1);
        endpoint_ = kept(new Endpoint);
        if (saved) {
            ::setenv("BINDER_HOST_DIR", saved->c_str(), 1);
        } else {
            ::unsetenv("BINDER_HOST_DIR");
        }
        ASSERT_EQ(endpoint_->directoryProblem(), nullptr);
        // Never destroyed, like the transport's pieces: the looper's thread runs until the
        // process ends and may still read what it was handed, and the registry holds a
        // reference on each binder it publishes.
        looper_ = kept(new Looper(kDefaultLimits, *kept(new EndpointOnly(*endpoint_))));
        ASSERT_EQ(looper_->start(), STATUS_OK);
        registry_ = kept(new ServiceRegistry(*endpoint_, *looper_, kDefaultLimits, links_));
        binder_ = LocalBinder::create(serviceClass(), nullptr);
        other_ = LocalBinder::create(serviceClass(), nullptr);
    }
    void TearDown() override {
        if (binder_ != nullptr) binder_->decStrong();
        if (other_ != nullptr) other_->decStrong();
    }
    std::string pathOf(const std::string& fileName) const {
        return directory_.path() + "/" + fileName;
    }
    // Reads the link's target, empty when it is none.
    static std::string linkTarget(const std::string& path) {
        char target[256];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    }

    template <typename T>
    static T* kept(T* piece) {
        static std::vector<void*>* const pieces = new std::vector<void*>;
        pieces->push_back(piece);
        return piece;
    }

    orvek_test::TempDir directory_{"orvek-registry"};
    Endpoint* endpoint_ = nullptr;
    Looper* looper_ = nullptr;
    RecordingLinks& links_ = *kept(new RecordingLinks);
    ServiceRegistry* registry_ = nullptr;
    LocalBinder* binder_ = nullptr;
    LocalBinder* other_ = nullptr;
};

TEST_F(RegistryTest, APublishedServiceIsASocketAndAListingAndIsFoundHereWithoutAPeer) {
    constexpr const char* kName = "vendor.test/first";
    ASSERT_EQ(registry_->addService(binder_, kName), EX_NONE);
    EXPECT_EQ(ServiceRegistry::addServiceProblem(), nullptr);
    const std::string socketName = serviceSocketName(kName);
    EXPECT_TRUE(listensAt(pathOf(socketName), ::geteuid())) << "its socket answers";
    EXPECT_EQ(linkTarget(pathOf(serviceListingName(kName))), socketName);

    AIBinder* found = registry_->checkService(kName);
    EXPECT_EQ(found, binder_);
    if (found != nullptr) found->decStrong();
    // Published again by this process: the new binder takes the name, on the same socket.
    ASSERT_EQ(registry_->addService(other_, kName), EX_NONE);
    found = registry_->localService(kName);
    EXPECT_EQ(found, other_);
    if (found != nullptr) found->decStrong();
    EXPECT_EQ(registry_->checkService("vendor.test/absent"), nullptr);
    EXPECT_TRUE(links_.asked.empty()) << "no peer is needed for any of it";
}

// Each refusal with its exception and reason; nothing is published by a refused one.
TEST_F(RegistryTest, APublishIsRefusedWithItsReason) {
    UniqueFd someoneElse;  // a live listener at a name, as another process's service
    ASSERT_EQ(listenAt(pathOf(serviceSocketName("vendor.test/taken")), &someoneElse), STATUS_OK);
    struct Row {
        const char* what;
        bool nullBinder;
        const char* name;
        binder_status_t start;
        binder_exception_t expected;
        const char* reason;
    };
    const Row kRows[] = {
            {"a null binder", true, "vendor.test/a", STATUS_OK, EX_ILLEGAL_ARGUMENT,
             "the binder is null"},
            {"an empty component", false, "vendor.test//a", STATUS_OK, EX_ILLEGAL_ARGUMENT,
             nullptr},
            {"a component ..", false, "vendor.test/..", STATUS_OK, EX_ILLEGAL_ARGUMENT, nullptr},
            {"no endpoint", false, "vendor.test/a", STATUS_NO_INIT, EX_ILLEGAL_STATE,
             "this process's endpoint cannot be made in the binder directory"},
            {"another live process's name", false, "vendor.test/taken", STATUS_OK, EX_ILLEGAL_STATE,
             "another live process publishes this name"},
    };
    for (const Row& row : kRows) {
        links_.startStatus = row.start;
        EXPECT_EQ(registry_->addService(row.nullBinder ? nullptr : binder_, row.name), row.expected)
                << row.what;
        const char* problem = ServiceRegistry::addServiceProblem();
        ASSERT_NE(problem, nullptr) << row.what;
        if (row.reason != nullptr) {
            EXPECT_STREQ(problem, row.reason) << row.what;
        }
        EXPECT_EQ(registry_->localService(row.name), nullptr) << row.what;
    }
}

// A socket left behind by a process that died (nothing listens) is replaced.
TEST_F(RegistryTest, ASocketNobodyListensOnIsReplaced) {
    constexpr const char* kName = "vendor.test/stale";
    {
        UniqueFd dead;
        ASSERT_EQ(listenAt(pathOf(serviceSocketName(kName)), &dead), STATUS_OK);
    }
    ASSERT_FALSE(listensAt(pathOf(serviceSocketName(kName)), ::geteuid()));
    ASSERT_EQ(registry_->addService(binder_, kName), EX_NONE);
    EXPECT_TRUE(listensAt(pathOf(serviceSocketName(kName)), ::geteuid()));
}

// A service another process answers for: the registry asks the transport for that peer,
// by the token and pid its lookup's answer names, and finds nothing when it is gone.
TEST_F(RegistryTest, AServiceOfAnotherProcessIsReachedThroughItsPeer) {
    constexpr const char* kName = "vendor.test/elsewhere";
    constexpr uint64_t kTheirToken = 0x5eed;
    UniqueFd listener;
    ASSERT_EQ(listenAt(pathOf(serviceSocketName(kName)), &listener), STATUS_OK);
    // The owner's thread blocks on its accept of the one lookup.
    int nonBlocking = 0;
    ASSERT_EQ(::ioctl(listener.get(), FIONBIO, &nonBlocking), 0);
    std::thread owner([&] {
        // Answered as another process would (its pid is the kernel's: this one's).
        const int fd = ::accept(listener.get(), nullptr, nullptr);
        if (fd < 0) return;
        UniqueFd connection(fd);
        uint8_t bytes[sizeof(FrameHeader) + sizeof(HelloPayload)];
        if (::recv(fd, bytes, sizeof bytes, MSG_WAITALL) != static_cast<ssize_t>(sizeof bytes)) {
            return;
        }
        FrameHeader ack;
        ack.type = static_cast<uint16_t>(FrameType::kHelloAck);
        ack.length = sizeof(HelloPayload);
        const HelloPayload theirs{kProtocolVersion, static_cast<uint32_t>(ConnectionKind::kLookup),
                                  kTheirToken, ::getpid(), ::geteuid()};
        sendFrame(fd, ack, &theirs, sizeof theirs);
    });
    EXPECT_EQ(registry_->checkService(kName), nullptr);
    owner.join();
    ASSERT_EQ(links_.asked.size(), 1u);
    EXPECT_EQ(links_.asked[0].first, kTheirToken);
    EXPECT_EQ(links_.asked[0].second, ::getpid());
}

}  // namespace
}  // namespace binder_host::ipc
