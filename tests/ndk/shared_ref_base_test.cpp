// Shared objects: one control block per object, references from any thread, and the
// fatal checks on objects owned any other way.
#include <ndk/binder_interface_utils.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/death_tests.h>

namespace {

// What a probe saw of its own end.
struct Lifetime {
    std::atomic<int> destroyed{0};
    std::optional<bool> refEmptyInBaseDestructor;
    std::optional<bool> refEmptyInDerivedDestructor;
};

class Probe : public ndk::SharedRefBase {
public:
    explicit Probe(Lifetime* lifetime) : lifetime(lifetime) {}
    ~Probe() override {
        lifetime->refEmptyInBaseDestructor = ref() == nullptr;
        ++lifetime->destroyed;
    }

    Lifetime* const lifetime;
};

// Larger than its base, so that storage handed back under the wrong type or allocator
// shows up in the sanitizer builds.
class DerivedProbe : public Probe {
public:
    using Probe::Probe;
    ~DerivedProbe() override {
        lifetime->refEmptyInDerivedDestructor = ref<DerivedProbe>() == nullptr;
    }

    int64_t payload[8] = {};
};

// Never calls ref() itself: for the objects that are not owned as they should be.
class Unowned : public ndk::SharedRefBase {};

TEST(SharedRefBaseTest, ReferencesComeFromOneControlBlockAndTheLastDestroysOnce) {
    Lifetime lifetime;
    std::shared_ptr<DerivedProbe> first = ndk::SharedRefBase::newShared<DerivedProbe>(&lifetime);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.use_count(), 1);

    std::shared_ptr<Probe> second = first->ref<Probe>();
    std::shared_ptr<ndk::SharedRefBase> third = first->ref();
    EXPECT_EQ(first.use_count(), 3);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(third.get(), static_cast<ndk::SharedRefBase*>(first.get()));
    // Same owner: neither orders before the other.
    EXPECT_FALSE(first.owner_before(third) || third.owner_before(first));
    EXPECT_FALSE(second.owner_before(third) || third.owner_before(second));

    first.reset();
    second.reset();
    EXPECT_EQ(lifetime.destroyed, 0);
    third.reset();
    EXPECT_EQ(lifetime.destroyed, 1);
}

TEST(SharedRefBaseTest, RefInsideTheDestructorChainIsEmpty) {
    Lifetime lifetime;
    ndk::SharedRefBase::newShared<DerivedProbe>(&lifetime).reset();
    ASSERT_EQ(lifetime.destroyed, 1);
    EXPECT_EQ(lifetime.refEmptyInDerivedDestructor, std::optional<bool>(true));
    EXPECT_EQ(lifetime.refEmptyInBaseDestructor, std::optional<bool>(true));
}

TEST(SharedRefBaseTest, StorageComesFromMallocAndGoesBackToFree) {
    // AddressSanitizer reports every malloc/delete or new/free pairing, so in that build
    // the allocation function, newShared and the deleting destructor are all checked
    // against libc's malloc and free.
    void* storage = DerivedProbe::operator new(sizeof(DerivedProbe));
    ASSERT_NE(storage, nullptr);
    std::free(storage);

    Lifetime lifetime;
    ndk::SharedRefBase::newShared<DerivedProbe>(&lifetime).reset();
    EXPECT_EQ(lifetime.destroyed, 1);
}

TEST(SharedRefBaseTest, AnOwnedObjectHandsOutReferencesOnAnyThread) {
    constexpr int kThreads = 8;
    constexpr int kRefsPerThread = 2000;
    Lifetime lifetime;
    const std::shared_ptr<Probe> object = ndk::SharedRefBase::newShared<Probe>(&lifetime);
    std::atomic<int> emptyRefs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRefsPerThread; ++i) {
                std::shared_ptr<Probe> reference = object->ref<Probe>();
                if (reference != object) ++emptyRefs;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(emptyRefs, 0);
    EXPECT_EQ(object.use_count(), 1);
    EXPECT_EQ(lifetime.destroyed, 0);
}

class SharedRefBaseDeathTest : public ::testing::Test {
protected:
    SharedRefBaseDeathTest() {
        GTEST_FLAG_SET(death_test_style, orvek_test::freshProcessDeathTestStyle());
    }
};

TEST_F(SharedRefBaseDeathTest, ObjectNeverReferencedEndsTheProcess) {
    EXPECT_DEATH({ Unowned onTheStack; },
                 "ndk/binder_interface_utils\\.h.*SharedRefBase: no ref created during lifetime");
}

TEST_F(SharedRefBaseDeathTest, ObjectDestroyedWhileSharedEndsTheProcess) {
    EXPECT_DEATH(
            {
                std::shared_ptr<Unowned> shared = ndk::SharedRefBase::newShared<Unowned>();
                delete shared.get();
            },
            "ndk/binder_interface_utils\\.h.*SharedRefBase: destructed but still able to lock "
            "weak_ptr\\. Is this object double-owned\\?");
}

}  // namespace
