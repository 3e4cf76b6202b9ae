/*
 * Implements counted binder objects and the path a transaction takes through them. A caller
 * normally gets a request from prepareTransaction, which writes the class descriptor as interface
 * token, appends its arguments and hands it to the free transact. That goes to the binder's
 * virtual transact: a local binder dispatches directly on the calling thread, while a remote one
 * checks for death and passes the call to its transport. dispatch checks the token before running
 * class callbacks and answers the platform's own codes itself. Strong and weak counts decide when
 * callbacks run and storage goes, and a mutex guards a remote binder's death links and cached
 * descriptor.
 */
#include "binder.h"

#include <algorithm>
#include <string_view>

#include "parcel.h"

// ---- AIBinder ----

void AIBinder::decStrong() {
    // Acquire-release makes the thread that takes the count from 1 to 0 see what other threads
    // wrote before they dropped their references, so the cleanup works on finished state.
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        onLastStrongRef();
        // Gives back the one weak reference the strong ones hold together. It must come after the
        // hook, which still uses this object: with no other weak reference, this call deletes it.
        decWeak();
    }
}

// A plain increment could lift the count from 0 to 1 after the last-reference hook has run. The
// loop therefore only raises a count it has seen above zero. A failed exchange reloads `strong`:
// if another thread drops 1 to 0 in between, the loop ends and the result is false.
bool AIBinder::tryIncStrong() {
    int32_t strong = strong_.load(std::memory_order_relaxed);
    while (strong > 0) {
        if (strong_.compare_exchange_weak(strong, strong + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void AIBinder::decWeak() {
    // Example: a new binder has weak count 1, and an AIBinder_Weak makes it 2. The last decStrong
    // brings it to 1, so the storage stays until the AIBinder_Weak is destroyed and the count
    // reaches 0.
    if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

AIBinder_DeathRecipient::AIBinder_DeathRecipient(AIBinder_DeathRecipient_onBinderDied onBinderDied)
    : state(std::make_shared<binder_host::DeathRecipientState>(onBinderDied)) {}

AIBinder_DeathRecipient::~AIBinder_DeathRecipient() {
    // Links share this state object and outlive the handle, so the flag is how markDead learns to
    // skip them.
    state->deleted.store(true, std::memory_order_release);
}

namespace binder_host {

namespace {

// Every class ever defined. Never destroyed: binders may outlive static destruction (a
// library's at-exit work can drop the last reference), and leak checkers see the classes
// as reachable.
class ClassRegistry {
public:
    const AIBinder_Class* add(std::unique_ptr<AIBinder_Class> clazz) {
        MutexLock lock(mutex_);
        classes_.push_back(std::move(clazz));
        // The pointer stays valid when the vector later grows, because only the owning pointers
        // move, not the classes.
        return classes_.back().get();
    }

private:
    Mutex mutex_;
    std::vector<std::unique_ptr<AIBinder_Class>> classes_ GUARDED_BY(mutex_);
};

ClassRegistry& classRegistry() {
    static ClassRegistry* const registry = new ClassRegistry;
    return *registry;
}

// Reads `count` strings from a platform request into views that stay valid while the
// parcel lives (each is NUL-terminated in the parcel's data).
binder_status_t readArguments(const AParcel& request, std::vector<const char*>* arguments) {
    int32_t count;
    binder_status_t status = request.readInt32(&count);
    if (status != STATUS_OK) return status;
    // Each argument takes at least 8 bytes, which bounds what a malformed count can make
    // us reserve.
    if (count < 0) return STATUS_BAD_VALUE;
    // Example: with 40 bytes left, a count of 5 passes and 6 is refused before anything is
    // reserved. The cast relies on the negative check above.
    if (static_cast<size_t>(count) > (request.dataSize() - request.position()) / 8) {
        return STATUS_NOT_ENOUGH_DATA;
    }
    arguments->reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        std::string_view argument;
        bool isNull = false;
        status = request.readStringView(&argument, &isNull);
        if (status != STATUS_OK) return status;
        if (isNull) return STATUS_UNEXPECTED_NULL;
        arguments->push_back(argument.data());
    }
    return STATUS_OK;
}

binder_status_t writeArguments(AParcel& request, const char** arguments, uint32_t count) {
    // A null array is accepted when the count is zero.
    if (count > 0 && arguments == nullptr) return STATUS_UNEXPECTED_NULL;
    if (count > static_cast<uint32_t>(INT32_MAX)) return STATUS_BAD_VALUE;
    binder_status_t status = request.writeInt32(static_cast<int32_t>(count));
    // A failed write ends the loop and its status is returned. The layout, a count and then the
    // strings, is what readArguments expects.
    for (uint32_t i = 0; status == STATUS_OK && i < count; ++i) {
        if (arguments[i] == nullptr) return STATUS_UNEXPECTED_NULL;
        const std::string_view argument(arguments[i]);
        if (argument.size() > static_cast<size_t>(INT32_MAX)) return STATUS_BAD_VALUE;
        status = request.writeString(argument.data(), static_cast<int32_t>(argument.size()));
    }
    return status;
}

}  // namespace

const AIBinder_Class* defineClass(const char* descriptor, AIBinder_Class_onCreate onCreate,
                                  AIBinder_Class_onDestroy onDestroy,
                                  AIBinder_Class_onTransact onTransact) {
    if (descriptor == nullptr) return nullptr;
    return classRegistry().add(
            std::make_unique<AIBinder_Class>(descriptor, onCreate, onDestroy, onTransact));
}

// ---- LocalBinder ----

LocalBinder* LocalBinder::create(const AIBinder_Class* clazz, void* args) {
    std::unique_ptr<LocalBinder> binder(new LocalBinder(clazz));
    // onCreate runs before the binder is returned, so userData_ needs no lock or atomic. The
    // object starts with strong count 1, which becomes the caller's reference.
    binder->userData_ = clazz->onCreate != nullptr ? clazz->onCreate(args) : nullptr;
    return binder.release();
}

// Weak references may still hold the storage after this, but promote fails by then because the
// strong count is already zero.
void LocalBinder::onLastStrongRef() {
    const AIBinder_Class* clazz = getClass();
    if (clazz->onDestroy != nullptr) clazz->onDestroy(userData_);
}

// Compares identity, not text: a second class defined with the same descriptor does not match a
// local binder, though it can match a remote one.
bool LocalBinder::associateClass(const AIBinder_Class* clazz) { return clazz == getClass(); }

binder_status_t LocalBinder::transact(transaction_code_t code, const AParcel& request,
                                      AParcel* reply, binder_flags_t flags) {
    return dispatch(code, request, reply, flags);
}

binder_status_t LocalBinder::dispatch(transaction_code_t code, const AParcel& request,
                                      AParcel* reply, binder_flags_t /*flags*/) {
    const AIBinder_Class* clazz = getClass();
    // A request just built by writing, or read before, may stand anywhere, and the token is at its
    // start.
    request.setPosition(0);
    if (code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION) {
        std::string_view token;
        bool isNull = false;
        // Reading the token also moves the position past it, so onTransact finds the first
        // argument next. The token is compared only after a successful, non-null read.
        if (request.readStringView(&token, &isNull) != STATUS_OK || isNull ||
            token != clazz->descriptor) {
            return STATUS_BAD_TYPE;
        }
        // Tested after the token, so a wrong token gives STATUS_BAD_TYPE even for a class without
        // a callback.
        if (clazz->onTransact == nullptr) return STATUS_UNKNOWN_TRANSACTION;
        return clazz->onTransact(this, code, &request, reply);
    }
    // The platform's codes carry no interface token; their requests are empty or begin directly
    // with descriptors.
    switch (code) {
        case kPingTransaction:
            return STATUS_OK;
        case kInterfaceTransaction:
            return reply->writeString(clazz->descriptor.data(),
                                      static_cast<int32_t>(clazz->descriptor.size()));
        case kDumpTransaction:
            return dispatchDump(request);
        case kShellCommandTransaction:
            return dispatchShellCommand(request);
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

binder_status_t LocalBinder::dispatchDump(const AParcel& request) {
    int fd;
    binder_status_t status = request.readFd(&fd);
    if (status != STATUS_OK) return status;
    std::vector<const char*> arguments;
    status = readArguments(request, &arguments);
    if (status != STATUS_OK) return status;
    // Loaded once, so the null test and the call use the same hook even if another thread replaces
    // it meanwhile. Arguments were read first, so a malformed request fails even when no hook is
    // set.
    AIBinder_onDump onDump = getClass()->onDump.load(std::memory_order_acquire);
    // A class without a dump hook has nothing to say.
    if (onDump == nullptr) return STATUS_OK;
    // With no arguments the array pointer may be null, so a hook must go by the count.
    return onDump(this, fd, arguments.data(), static_cast<uint32_t>(arguments.size()));
}

binder_status_t LocalBinder::dispatchShellCommand(const AParcel& request) {
    int fds[3];
    // The order in, out, err must match the order in which shellCommand writes them.
    for (int& fd : fds) {
        binder_status_t status = request.readFd(&fd);
        if (status != STATUS_OK) return status;
    }
    std::vector<const char*> arguments;
    binder_status_t status = readArguments(request, &arguments);
    if (status != STATUS_OK) return status;
    AIBinder_handleShellCommand handler =
            getClass()->handleShellCommand.load(std::memory_order_acquire);
    // Unlike a dump, a command nobody handles is reported as an error.
    if (handler == nullptr) return STATUS_INVALID_OPERATION;
    return handler(this, fds[0], fds[1], fds[2], arguments.data(),
                   static_cast<uint32_t>(arguments.size()));
}

// ---- RemoteBinder ----

RemoteBinder::~RemoteBinder() = default;

void RemoteBinder::onLastStrongRef() {
    {
        MutexLock lock(mutex_);
        // Links go before onReleased, so a death reported after this point finds no recipient to
        // fire. The lock is released first, so a transport's override does not run under it.
        links_.clear();
    }
    onReleased();
}

void RemoteBinder::markDead() {
    // The exchange lets just one caller through, even when several threads report the death
    // together.
    if (dead_.exchange(true, std::memory_order_acq_rel)) return;
    std::vector<DeathLink> links;
    {
        MutexLock lock(mutex_);
        // Takes the links out so that callbacks run without the lock. A callback that links or
        // unlinks on this binder would otherwise wait for a mutex its own thread holds; as it is,
        // it gets STATUS_DEAD_OBJECT.
        links.swap(links_);
    }
    for (const DeathLink& link : links) {
        if (!link.recipient->deleted.load(std::memory_order_acquire)) {
            link.recipient->onBinderDied(link.cookie);
        }
    }
}

binder_status_t RemoteBinder::linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    if (recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    MutexLock lock(mutex_);
    // Checked under the lock: markDead sets the flag before it takes the links, so a link
    // made here is either refused or fired.
    if (!isAlive()) return STATUS_DEAD_OBJECT;
    // Duplicates are kept: linking the same recipient and cookie twice makes two links, which fire
    // twice and need two unlinks.
    links_.push_back(DeathLink{recipient->state, cookie});
    return STATUS_OK;
}

binder_status_t RemoteBinder::unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    if (recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    MutexLock lock(mutex_);
    if (!isAlive()) return STATUS_DEAD_OBJECT;
    // Both recipient and cookie must match, so one recipient linked with two cookies has two
    // separately removable links.
    auto it = std::find_if(links_.begin(), links_.end(), [&](const DeathLink& link) {
        return link.recipient == recipient->state && link.cookie == cookie;
    });
    if (it == links_.end()) return STATUS_NAME_NOT_FOUND;
    links_.erase(it);
    return STATUS_OK;
}

binder_status_t RemoteBinder::remoteDescriptor(std::string* descriptor) {
    {
        MutexLock lock(mutex_);
        // A cached descriptor is still returned after the owner has died; only the first query
        // needs it alive.
        if (descriptorKnown_) {
            *descriptor = descriptor_;
            return STATUS_OK;
        }
    }
    // Asked without the lock: the query is a whole transaction, and concurrent first
    // askers only repeat it.
    AParcel request;
    AParcel reply;
    binder_status_t status = transact(kInterfaceTransaction, request, &reply, 0);
    if (status != STATUS_OK) return status;
    reply.setPosition(0);
    std::string_view answer;
    bool isNull = false;
    status = reply.readStringView(&answer, &isNull);
    if (status != STATUS_OK) return status;
    if (isNull) return STATUS_BAD_VALUE;
    MutexLock lock(mutex_);
    // Another thread may have stored its answer while this one was asking. The first one stored is
    // kept, and later callers get that copy.
    if (!descriptorKnown_) {
        descriptor_.assign(answer.data(), answer.size());
        descriptorKnown_ = true;
    }
    *descriptor = descriptor_;
    return STATUS_OK;
}

bool RemoteBinder::associateClass(const AIBinder_Class* clazz) {
    std::string descriptor;
    if (remoteDescriptor(&descriptor) != STATUS_OK) return false;
    if (descriptor != clazz->descriptor) return false;
    const AIBinder_Class* expected = nullptr;
    // Replaces only null. If a second class with the same descriptor is associated later, the
    // result is still true but getClass keeps returning the first.
    class_.compare_exchange_strong(expected, clazz, std::memory_order_acq_rel);
    return true;
}

binder_status_t RemoteBinder::transact(transaction_code_t code, const AParcel& request,
                                       AParcel* reply, binder_flags_t flags) {
    // Catches deaths already reported; one found during the call is for transactRemote to report.
    if (!isAlive()) return STATUS_DEAD_OBJECT;
    return transactRemote(code, request, reply, flags);
}

// ---- operations behind the C entry points ----

binder_status_t prepareTransaction(AIBinder* binder, AParcel** in) {
    // A remote binder has no class until associateClass succeeds, so that must come before the
    // first prepared transaction.
    const AIBinder_Class* clazz = binder->getClass();
    if (clazz == nullptr) return STATUS_INVALID_OPERATION;
    auto request = std::make_unique<AParcel>();
    // This is the token dispatch compares with its own class's descriptor; the caller's arguments
    // follow it.
    binder_status_t status = request->writeString(clazz->descriptor.data(),
                                                  static_cast<int32_t>(clazz->descriptor.size()));
    if (status != STATUS_OK) return status;
    *in = request.release();
    return STATUS_OK;
}

binder_status_t transact(AIBinder* binder, transaction_code_t code,
                         std::unique_ptr<AParcel> request, AParcel** out, binder_flags_t flags) {
    *out = nullptr;
    // The request is owned by this function, so it is freed on this refusal as on other returns.
    if ((flags & ~kKnownFlags) != 0) return STATUS_BAD_VALUE;
    auto reply = std::make_unique<AParcel>();
    binder_status_t status = binder->transact(code, *request, reply.get(), flags);
    // Whatever the owner wrote into the reply before failing is discarded with it, and *out stays
    // null.
    if (status != STATUS_OK) return status;
    reply->setPosition(0);
    *out = reply.release();
    return STATUS_OK;
}

binder_status_t ping(AIBinder* binder) {
    // A local binder lives in this process, so no transaction is needed to know it answers.
    if (!binder->isRemote()) return STATUS_OK;
    AParcel request;
    AParcel reply;
    return binder->transact(kPingTransaction, request, &reply, 0);
}

bool isAlive(const AIBinder* binder) {
    if (!binder->isRemote()) return true;
    return static_cast<const RemoteBinder*>(binder)->isAlive();
}

// Null has two meanings: the binder is remote, or it is local and its onCreate returned null or
// was not given.
void* userData(AIBinder* binder) {
    LocalBinder* local = binder->asLocal();
    return local != nullptr ? local->userData() : nullptr;
}

binder_status_t linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie) {
    RemoteBinder* remote = binder->asRemote();
    if (remote == nullptr) return STATUS_INVALID_OPERATION;
    return remote->linkToDeath(recipient, cookie);
}

binder_status_t unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie) {
    RemoteBinder* remote = binder->asRemote();
    if (remote == nullptr) return STATUS_INVALID_OPERATION;
    return remote->unlinkToDeath(recipient, cookie);
}

binder_status_t dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    AParcel request;
    // The descriptor goes first and the arguments after it, as dispatchDump reads them. A local
    // binder takes the same route through a parcel.
    binder_status_t status = request.writeDupFd(fd);
    if (status == STATUS_OK) status = writeArguments(request, args, numArgs);
    if (status != STATUS_OK) return status;
    AParcel reply;
    return binder->transact(kDumpTransaction, request, &reply, 0);
}

binder_status_t shellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                             uint32_t argc) {
    AParcel request;
    binder_status_t status = STATUS_OK;
    for (int fd : {in, out, err}) {
        // After one descriptor fails to duplicate, the rest are skipped and that first failure is
        // returned.
        if (status == STATUS_OK) status = request.writeDupFd(fd);
    }
    if (status == STATUS_OK) status = writeArguments(request, argv, argc);
    if (status != STATUS_OK) return status;
    // Needed by the transact signature; the result of the command is the returned status alone.
    AParcel reply;
    return binder->transact(kShellCommandTransaction, request, &reply, 0);
}

}  // namespace binder_host
