// Shared interface objects and the bases between an interface and its local objects
// and proxies, with the glue that ties a binder class to the objects behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include "binder_auto_utils.h"

namespace ndk {

// The base of every interface object. Such an object is owned only through the shared
// references that its first ref() creates: newShared() takes that first reference before
// it returns, and every later reference comes from the same control block. Destroying an
// object that never had a ref(), or one that is still shared, ends the process. The
// storage of every object of the hierarchy comes from malloc and goes back to free.
//
// ref() may be called on any thread once the object is owned; the first ref() must
// happen before the object is visible to other threads.
class SharedRefBase {
public:
    SharedRefBase() = default;
    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;
    virtual ~SharedRefBase();

    // A new shared reference to this object, as a T; the object must be a T. Empty once
    // the object is being destroyed (from inside its destructors, for example).
    template <typename T = SharedRefBase>
    std::shared_ptr<T> ref();

    // Makes a T from `args` in storage from malloc and returns its first reference. Empty
    // when malloc fails.
    template <typename T, typename... Args>
    static std::shared_ptr<T> newShared(Args&&... args);

    // Null when malloc fails; a new-expression then constructs nothing.
    static void* operator new(std::size_t size) noexcept { return std::malloc(size); }
    static void operator delete(void* storage) noexcept { std::free(storage); }
    // Arrays cannot be owned through ref().
    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;

private:
    std::once_flag refOnce;
    // Set by the first ref(); the control block outlives the object while it is set.
    std::weak_ptr<SharedRefBase> weakThis;
};

// An interface object: the local implementation of an interface or a proxy for a remote
// one. Adds no state to SharedRefBase; the threading rules are those of the concrete
// class.
class ICInterface : public SharedRefBase {
public:
    ICInterface() = default;
    ~ICInterface() override = default;

    // A strong reference to the binder that stands for this object.
    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    // The defaults write nothing and answer STATUS_OK.
    virtual binder_status_t dump(int fd, const char** args, uint32_t numArgs);
    virtual binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                               uint32_t argc);

    // The object behind a local binder of a class made by defineBinderClass(), as a new
    // shared reference; empty for null, for a remote binder and for a binder without a
    // record. The binder must be of such a class or have no user data.
    static std::shared_ptr<ICInterface> localInterface(AIBinder* binder);

    // Defines a binder class whose binders are tied to their objects by ICInterfaceData,
    // with the dump and shell-command hooks registered. Null when the platform refuses,
    // and then no hook is registered. Classes live until the process ends.
    static AIBinder_Class* defineBinderClass(const char* descriptor,
                                             AIBinder_Class_onTransact onTransact);

    // The user data of one local binder: the strong reference through which the binder
    // keeps its object alive. Made by onCreate when the binder is made, freed by
    // onDestroy when it dies. The callbacks run on whichever thread the platform uses.
    struct ICInterfaceData {
        std::shared_ptr<ICInterface> object;

        // `args` is the object the binder stands for, already owned through ref(), as an
        // ICInterface* (or a pointer to a class that has it at the same address).
        static void* onCreate(void* args);
        // Drops the record's reference, destroying the object here if it was the last.
        static void onDestroy(void* userData);
        // Both answer STATUS_DEAD_OBJECT when there is no object to ask.
        static binder_status_t onDump(AIBinder* binder, int fd, const char** args,
                                      uint32_t numArgs);
        static binder_status_t handleShellCommand(AIBinder* binder, int in, int out, int err,
                                                  const char** argv, uint32_t argc);
    };
};

// The base of a local object serving interface I. It makes its binder on demand through
// createBinder() and remembers it weakly, so the object has at most one live binder at a
// time and the binder, through its record, keeps the object alive. asBinder() may be
// called on any thread.
template <typename I>
class BnCInterface : public I {
public:
    BnCInterface() = default;
    ~BnCInterface() override = default;

    // The live binder of this object, made first if there is none.
    SpAIBinder asBinder() override;
    bool isRemote() override { return false; }

protected:
    // A new binder whose creation argument is this object. Called by asBinder() only,
    // with binderLock held: it must not call asBinder() of the same object.
    virtual SpAIBinder createBinder() = 0;

private:
    std::mutex binderLock;
    WpAIBinder weakBinder;  // guarded by binderLock
};

// The base of a proxy for a remote object serving interface I: holds one strong
// reference to the remote binder for its whole life. Every operation only reads that
// binder, so any number of threads may use one proxy at once. handleShellCommand keeps
// the ICInterface default and never reaches the remote side.
template <typename I>
class BpCInterface : public I {
public:
    // Takes its own strong reference to `binder`.
    explicit BpCInterface(const SpAIBinder& binder) : remoteBinder(binder) {}
    ~BpCInterface() override = default;

    SpAIBinder asBinder() override { return remoteBinder; }
    bool isRemote() override { return AIBinder_isRemote(remoteBinder.rawHandle()); }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

protected:
    // Never replaced, so proxies may read it on any thread without a lock.
    const SpAIBinder remoteBinder;
};

// ---------------------------------------------------------------------------------------
// Implementation details
// ---------------------------------------------------------------------------------------

inline SharedRefBase::~SharedRefBase() {
    std::call_once(refOnce, [] {
        internal::fatalCheckFailed(__FILE__, __LINE__,
                                   "SharedRefBase: no ref created during lifetime");
    });
    if (ref() != nullptr) {
        internal::fatalCheckFailed(
                __FILE__, __LINE__,
                "SharedRefBase: destructed but still able to lock weak_ptr. Is this object "
                "double-owned?");
    }
    weakThis.reset();
}

template <typename T>
std::shared_ptr<T> SharedRefBase::ref() {
    std::shared_ptr<SharedRefBase> self = weakThis.lock();
    std::call_once(refOnce, [&] {
        // The default deleter runs the virtual deleting destructor, which frees the
        // storage through operator delete above.
        self = std::shared_ptr<SharedRefBase>(this);
        weakThis = self;
    });
    return std::static_pointer_cast<T>(std::move(self));
}

template <typename T, typename... Args>
std::shared_ptr<T> SharedRefBase::newShared(Args&&... args) {
    static_assert(std::is_base_of_v<SharedRefBase, T>, "newShared makes shared objects only");
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc cannot align this type");
    void* storage = std::malloc(sizeof(T));
    if (storage == nullptr) {
        return nullptr;
    }
    T* object = ::new (storage) T(std::forward<Args>(args)...);
    return object->template ref<T>();
}

inline binder_status_t ICInterface::dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
    return STATUS_OK;
}

inline binder_status_t ICInterface::handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                                       const char** /*argv*/, uint32_t /*argc*/) {
    return STATUS_OK;
}

inline std::shared_ptr<ICInterface> ICInterface::localInterface(AIBinder* binder) {
    if (binder == nullptr) {
        return nullptr;
    }
    auto* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
    if (data == nullptr) {
        return nullptr;
    }
    return data->object;
}

inline AIBinder_Class* ICInterface::defineBinderClass(const char* descriptor,
                                                      AIBinder_Class_onTransact onTransact) {
    AIBinder_Class* clazz = AIBinder_Class_define(descriptor, ICInterfaceData::onCreate,
                                                  ICInterfaceData::onDestroy, onTransact);
    if (clazz == nullptr) {
        return nullptr;
    }
    AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
    AIBinder_Class_setHandleShellCommand(clazz, ICInterfaceData::handleShellCommand);
    return clazz;
}

inline void* ICInterface::ICInterfaceData::onCreate(void* args) {
    std::shared_ptr<ICInterface> object = static_cast<ICInterface*>(args)->ref<ICInterface>();
    return new ICInterfaceData{std::move(object)};
}

inline void ICInterface::ICInterfaceData::onDestroy(void* userData) {
    if (userData == nullptr) {
        return;
    }
    auto* data = static_cast<ICInterfaceData*>(userData);
    data->object.reset();
    delete data;
}

inline binder_status_t ICInterface::ICInterfaceData::onDump(AIBinder* binder, int fd,
                                                            const char** args, uint32_t numArgs) {
    if (binder == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    auto* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
    if (data == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    // Our own reference: the binder may die while the object is still dumping.
    std::shared_ptr<ICInterface> object = data->object;
    if (object == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    return object->dump(fd, args, numArgs);
}

inline binder_status_t ICInterface::ICInterfaceData::handleShellCommand(AIBinder* binder, int in,
                                                                        int out, int err,
                                                                        const char** argv,
                                                                        uint32_t argc) {
    if (binder == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    auto* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
    if (data == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    std::shared_ptr<ICInterface> object = data->object;
    if (object == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    return object->handleShellCommand(in, out, err, argv, argc);
}

template <typename I>
SpAIBinder BnCInterface<I>::asBinder() {
    std::lock_guard<std::mutex> lock(binderLock);
    SpAIBinder binder;
    if (weakBinder.rawHandle() != nullptr) {
        binder.replace(AIBinder_Weak_promote(weakBinder.rawHandle()));
        if (binder.rawHandle() != nullptr) {
            return binder;
        }
    }
    binder = createBinder();
    // Made even for a null binder, and before the old weak reference goes.
    weakBinder.replace(AIBinder_Weak_new(binder.rawHandle()));
    return binder;
}

template <typename I>
binder_status_t BpCInterface<I>::dump(int fd, const char** args, uint32_t numArgs) {
    SpAIBinder binder = remoteBinder;
    return AIBinder_dump(binder.rawHandle(), fd, args, numArgs);
}

}  // namespace ndk
