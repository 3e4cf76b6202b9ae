// Binder objects: classes, the counted AIBinder with its two kinds (LocalBinder, the
// owning side; RemoteBinder, the base of every transport's remote object), weak references
// and death recipients.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>

#include "hooks.h"
#include "thread_annotations.h"

namespace binder_host {

// The platform's own transaction codes, all above LAST_CALL_TRANSACTION so that no user
// code can collide with them. Each is four characters read as a big-endian word.
constexpr transaction_code_t fourCharCode(char a, char b, char c, char d) {
    return (static_cast<transaction_code_t>(a) << 24) | (static_cast<transaction_code_t>(b) << 16) |
           (static_cast<transaction_code_t>(c) << 8) | static_cast<transaction_code_t>(d);
}
// Empty request; the answer is the status.
constexpr transaction_code_t kPingTransaction = fourCharCode('_', 'P', 'N', 'G');
// Empty request; the reply holds the class descriptor as a string.
constexpr transaction_code_t kInterfaceTransaction = fourCharCode('_', 'N', 'T', 'F');
// Request: fd, int32 argument count, the arguments as strings. Empty reply.
constexpr transaction_code_t kDumpTransaction = fourCharCode('_', 'D', 'M', 'P');
// Request: fds in, out, err, int32 argument count, the arguments as strings. Empty reply.
constexpr transaction_code_t kShellCommandTransaction = fourCharCode('_', 'C', 'M', 'D');
static_assert(kPingTransaction > LAST_CALL_TRANSACTION);

// Every flag a transaction may carry; others are refused with STATUS_BAD_VALUE.
constexpr binder_flags_t kKnownFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;

class LocalBinder;
class RemoteBinder;
struct DeathRecipientState;

}  // namespace binder_host

// A binder class: the descriptor (the interface token) and the callbacks of its binders.
// Made once by defineClass and never freed (a registry keeps every class reachable until
// the process ends). The hooks may be set from any thread; binders read them per call.
struct AIBinder_Class {
    AIBinder_Class(const char* descriptor, AIBinder_Class_onCreate onCreate,
                   AIBinder_Class_onDestroy onDestroy, AIBinder_Class_onTransact onTransact)
        : descriptor(descriptor),
          onCreate(onCreate),
          onDestroy(onDestroy),
          onTransact(onTransact) {}

    const std::string descriptor;
    const AIBinder_Class_onCreate onCreate;      // null: user data is null
    const AIBinder_Class_onDestroy onDestroy;    // null: nothing runs
    const AIBinder_Class_onTransact onTransact;  // null: user codes are unknown
    std::atomic<AIBinder_onDump> onDump{nullptr};
    std::atomic<AIBinder_handleShellCommand> handleShellCommand{nullptr};

    // Released, so that a binder that reads a hook also sees what its setter wrote before.
    void setOnDump(AIBinder_onDump hook) { onDump.store(hook, std::memory_order_release); }
    void setHandleShellCommand(AIBinder_handleShellCommand hook) {
        handleShellCommand.store(hook, std::memory_order_release);
    }
};

// A counted binder, local or remote. Strong and weak counts are atomic and any thread may
// take or drop references. The strong references together hold one weak reference, so the
// storage lives until the last strong and the last weak reference are both gone; the last
// strong reference runs the kind's onLastStrongRef() exactly once, on the thread that drops
// it. A binder whose strong count has reached zero can never be revived (tryIncStrong).
struct AIBinder {
public:
    AIBinder(const AIBinder&) = delete;
    AIBinder& operator=(const AIBinder&) = delete;

    void incStrong() { strong_.fetch_add(1, std::memory_order_relaxed); }
    void decStrong();
    // Takes a strong reference unless the binder has already died.
    bool tryIncStrong();
    void incWeak() { weak_.fetch_add(1, std::memory_order_relaxed); }
    void decWeak();
    int32_t strongCount() const { return strong_.load(std::memory_order_relaxed); }

    bool isRemote() const { return remote_; }
    // Null for the other kind.
    binder_host::LocalBinder* asLocal();
    binder_host::RemoteBinder* asRemote();

    // The associated class: a local binder's own, a remote binder's once associateClass
    // has fixed it, otherwise null.
    const AIBinder_Class* getClass() const { return class_.load(std::memory_order_acquire); }
    virtual bool associateClass(const AIBinder_Class* clazz) = 0;

    void markVintfStability() { vintfStable_.store(true, std::memory_order_relaxed); }
    bool isVintfStable() const { return vintfStable_.load(std::memory_order_relaxed); }

    // One transaction. The request is read from its start; the reply is written by the
    // owning side. Flags have been checked against kKnownFlags.
    virtual binder_status_t transact(transaction_code_t code, const AParcel& request,
                                     AParcel* reply, binder_flags_t flags) = 0;

protected:
    AIBinder(const AIBinder_Class* clazz, bool remote) : class_(clazz), remote_(remote) {}
    virtual ~AIBinder() = default;
    virtual void onLastStrongRef() = 0;

    std::atomic<const AIBinder_Class*> class_;

private:
    std::atomic<int32_t> strong_{1};
    std::atomic<int32_t> weak_{1};
    std::atomic<bool> vintfStable_{false};
    const bool remote_;
    binder_host::LiveCounter<binder_host::LiveType::kBinder> live_;
};

// A weak reference: keeps the binder's storage, not the binder, alive. Owned by its
// creator; promote may run on any thread.
struct AIBinder_Weak {
public:
    explicit AIBinder_Weak(AIBinder* binder) : binder_(binder) { binder_->incWeak(); }
    ~AIBinder_Weak() { binder_->decWeak(); }
    AIBinder_Weak(const AIBinder_Weak&) = delete;
    AIBinder_Weak& operator=(const AIBinder_Weak&) = delete;

    // A new strong reference, or null once the binder has died.
    AIBinder* promote() { return binder_->tryIncStrong() ? binder_ : nullptr; }

private:
    AIBinder* const binder_;
    binder_host::LiveCounter<binder_host::LiveType::kWeakBinder> live_;
};

// The handle the C API hands out. Its callback lives on in the links made with it, so
// deleting the handle while links exist is safe: those links simply stop firing.
struct AIBinder_DeathRecipient {
    explicit AIBinder_DeathRecipient(AIBinder_DeathRecipient_onBinderDied onBinderDied);
    ~AIBinder_DeathRecipient();
    AIBinder_DeathRecipient(const AIBinder_DeathRecipient&) = delete;
    AIBinder_DeathRecipient& operator=(const AIBinder_DeathRecipient&) = delete;

    const std::shared_ptr<binder_host::DeathRecipientState> state;
};

namespace binder_host {

// What a death recipient's links share with its handle: shared by the handle and by every
// link made with it, so it lives until the last of them goes. The callback never changes;
// `deleted` is set once, by the thread that deletes the handle, and read by whichever
// thread reports a death: a death reported after the delete calls nothing.
struct DeathRecipientState {
    explicit DeathRecipientState(AIBinder_DeathRecipient_onBinderDied onBinderDied)
        : onBinderDied(onBinderDied) {}
    const AIBinder_DeathRecipient_onBinderDied onBinderDied;
    std::atomic<bool> deleted{false};  // set when the handle is deleted
};

// Returns a new class, or null for a null descriptor. Never freed.
const AIBinder_Class* defineClass(const char* descriptor, AIBinder_Class_onCreate onCreate,
                                  AIBinder_Class_onDestroy onDestroy,
                                  AIBinder_Class_onTransact onTransact);

// The owning side of a binder: its class and the user data its onCreate returned. Any
// thread may dispatch to it; the class's callbacks must accept concurrent calls.
class LocalBinder final : public AIBinder {
public:
    // Runs clazz->onCreate(args) at once; the result is one strong reference.
    static LocalBinder* create(const AIBinder_Class* clazz, void* args);

    void* userData() const { return userData_; }

    // The owning side of every transaction, whatever carried it. Rewinds the request and
    // reads the interface token before the class's callback for user codes
    // (STATUS_BAD_TYPE without calling it when the token is missing or wrong), answers
    // the platform's own codes itself, and returns the callback's code unchanged. Unknown
    // codes give STATUS_UNKNOWN_TRANSACTION.
    binder_status_t dispatch(transaction_code_t code, const AParcel& request, AParcel* reply,
                             binder_flags_t flags);

    bool associateClass(const AIBinder_Class* clazz) override;
    binder_status_t transact(transaction_code_t code, const AParcel& request, AParcel* reply,
                             binder_flags_t flags) override;

private:
    explicit LocalBinder(const AIBinder_Class* clazz) : AIBinder(clazz, false) {}
    // Runs the class's onDestroy(userData), exactly once.
    void onLastStrongRef() override;
    binder_status_t dispatchDump(const AParcel& request);
    binder_status_t dispatchShellCommand(const AParcel& request);

    void* userData_ = nullptr;  // written once, before the binder is shared
};

// The base of every remote object. A transport derives from it, overrides transactRemote
// (and onReleased when it must tell the owner), and reports the owner's death with
// markDead(). The base turns death into STATUS_DEAD_OBJECT for every later transaction and
// one firing of each linked recipient, asks the owner for its descriptor (interface query)
// when associateClass needs it and caches the answer. Any thread may use it.
class RemoteBinder : public AIBinder {
public:
    bool isAlive() const { return !dead_.load(std::memory_order_acquire); }

    // The owner is gone. The first call fires each linked recipient once, on this thread,
    // and drops the links; later calls do nothing.
    void markDead();

    // STATUS_DEAD_OBJECT once dead; STATUS_UNEXPECTED_NULL for a null recipient.
    binder_status_t linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie);
    // Removes one matching link: STATUS_NAME_NOT_FOUND if there is none,
    // STATUS_DEAD_OBJECT once dead.
    binder_status_t unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie);

    // The owner's descriptor, asked once with kInterfaceTransaction and then cached.
    binder_status_t remoteDescriptor(std::string* descriptor) EXCLUDES(mutex_);

    // True when the owner's descriptor matches clazz's; the first match fixes the class.
    bool associateClass(const AIBinder_Class* clazz) override;
    // STATUS_DEAD_OBJECT once dead, otherwise transactRemote's result.
    binder_status_t transact(transaction_code_t code, const AParcel& request, AParcel* reply,
                             binder_flags_t flags) final;

protected:
    RemoteBinder() : AIBinder(nullptr, true) {}
    ~RemoteBinder() override;

    // Carries one transaction to the owner and its reply back into *reply (read from its
    // start). Only called while alive; a transport that finds the owner gone calls
    // markDead() and returns STATUS_DEAD_OBJECT.
    virtual binder_status_t transactRemote(transaction_code_t code, const AParcel& request,
                                           AParcel* reply, binder_flags_t flags) = 0;
    // Runs once, on the thread that drops the last strong reference, after the death
    // links are gone: a transport tells the owner that this side no longer holds it.
    virtual void onReleased() {}

private:
    void onLastStrongRef() final;

    struct DeathLink {
        std::shared_ptr<DeathRecipientState> recipient;
        void* cookie;
    };

    std::atomic<bool> dead_{false};
    Mutex mutex_;
    std::vector<DeathLink> links_ GUARDED_BY(mutex_);
    bool descriptorKnown_ GUARDED_BY(mutex_) = false;
    std::string descriptor_ GUARDED_BY(mutex_);
};

// ---- operations behind the C entry points ----

// Stores a new request parcel holding the binder's class descriptor into *in;
// STATUS_INVALID_OPERATION for a binder with no class.
binder_status_t prepareTransaction(AIBinder* binder, AParcel** in);
// The request is consumed; the reply, read from its start, goes into *out on STATUS_OK
// (null otherwise).
binder_status_t transact(AIBinder* binder, transaction_code_t code,
                         std::unique_ptr<AParcel> request, AParcel** out, binder_flags_t flags);
binder_status_t ping(AIBinder* binder);
bool isAlive(const AIBinder* binder);
// A local binder's user data; null for a remote binder.
void* userData(AIBinder* binder);
// A local binder dies with this process, so there is nothing to be told:
// STATUS_INVALID_OPERATION. A remote binder links or unlinks as RemoteBinder does.
binder_status_t linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);
binder_status_t unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);
// The fds are borrowed; the parcel that carries them holds duplicates.
binder_status_t dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);
binder_status_t shellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                             uint32_t argc);

}  // namespace binder_host

inline binder_host::LocalBinder* AIBinder::asLocal() {
    return remote_ ? nullptr : static_cast<binder_host::LocalBinder*>(this);
}

inline binder_host::RemoteBinder* AIBinder::asRemote() {
    return remote_ ? static_cast<binder_host::RemoteBinder*>(this) : nullptr;
}
