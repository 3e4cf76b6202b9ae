/*
 * Serves one binder class whose transactions let a test drive and inspect a process from outside,
 * and sends those transactions from the calling side. onTransact picks the work by code and reads
 * the request's values in the order the sending helper wrote them. What must outlast a call sits
 * in one ProcessState; its mutex is let go before a binder is released or called, as either can
 * lead back into a handler that locks it. Most helpers go through send(), which prepares, fills
 * and transacts a parcel; callHeld takes these steps itself.
 */
#include "test_binder.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <android/binder_manager.h>
#include <binder_host/testing.h>
#include <ndk/binder_auto_utils.h>

namespace transport_test {
namespace {

// Called by AParcel_readString to get room for the text. For "hello" the length is 6: the string
// is resized to 5 and the terminator lands on the one it already keeps. A null string comes with
// length -1 and is refused, which fails the read.
bool stringAllocator(void* data, int32_t length, char** buffer) {
    auto* text = static_cast<std::string*>(data);
    // The length counts the terminator, which std::string keeps past its size.
    if (length <= 0) return false;
    text->resize(static_cast<size_t>(length - 1));
    *buffer = text->data();
    return true;
}

void* onCreate(void*) {
    ProcessState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.created;
    return nullptr;
}

// Runs on whichever thread drops the last reference to an object of the class. It takes the
// state's mutex, so no code may drop such a reference while holding that mutex.
void onDestroy(void*) {
    ProcessState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.destroyed;
    s.changed.notify_all();
}

void onHeldDied(void*) {
    ProcessState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.deaths;
    s.changed.notify_all();
}

// One recipient for the whole process, never deleted, because deleting it would cut the links made
// with it and their deaths would go uncounted.
AIBinder_DeathRecipient* heldRecipient() {
    static AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onHeldDied);
    return recipient;
}

// Arguments "a" and "b" give "dump:a,b", none gives "dump:". A short write counts as a failure.
binder_status_t onDump(AIBinder*, int fd, const char** args, uint32_t numArgs) {
    std::string text = "dump:";
    for (uint32_t i = 0; i < numArgs; ++i) text += (i == 0 ? "" : ",") + std::string(args[i]);
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   ? STATUS_OK
                   : STATUS_UNKNOWN_ERROR;
}

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    ProcessState& s = state();
    // Asking for the count leaves it unchanged; every other code adds one, unknown codes included.
    if (code != kCallCount) s.served.fetch_add(1);
    int32_t value = 0;
    binder_status_t status = STATUS_OK;
    switch (code) {
        case kEcho: {
            std::string text;
            if ((status = AParcel_readInt32(in, &value)) != STATUS_OK) return status;
            if ((status = AParcel_readString(in, &text, stringAllocator)) != STATUS_OK)
                return status;
            if ((status = AParcel_writeInt32(out, value)) != STATUS_OK) return status;
            return AParcel_writeString(out, text.data(), static_cast<int32_t>(text.size()));
        }
        case kNotify: {
            if ((status = AParcel_readInt32(in, &value)) != STATUS_OK) return status;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                // The calling pid belongs to the transaction being served on this thread, so it
                // has to be read here, inside the handler.
                s.lastNotifyPid = AIBinder_getCallingPid();
            }
            return AParcel_writeInt32(out, value + 1000);
        }
        case kCallBack: {
            AIBinder* callback = nullptr;
            if ((status = AParcel_readStrongBinder(in, &callback)) != STATUS_OK) return status;
            if ((status = AParcel_readInt32(in, &value)) != STATUS_OK) {
                // The binder read from the parcel came with a reference of our own, which each way
                // out from here on must give back.
                AIBinder_decStrong(callback);
                return status;
            }
            int32_t result = 0;
            // A binder that arrives from another process has no class yet, and the NDK prepares a
            // transaction only on a binder that has one. The nested kNotify answers with the value
            // plus 1000, so a request with 3 is answered with 1003.
            AIBinder_associateClass(callback, peerClass());
            status = callInt(callback, kNotify, value, &result);
            AIBinder_decStrong(callback);
            if (status != STATUS_OK) return status;
            return AParcel_writeInt32(out, result);
        }
        case kHold: {
            AIBinder* binder = nullptr;
            if ((status = AParcel_readStrongBinder(in, &binder)) != STATUS_OK) return status;
            // Only a remote binder can be linked to death; a local one lives and dies with this
            // process.
            if (AIBinder_isRemote(binder)) AIBinder_linkToDeath(binder, heldRecipient(), nullptr);
            AIBinder* previous;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                previous = s.held;
                s.held = binder;
            }
            // The reference read from the parcel now belongs to the state, so only the replaced
            // one is dropped. That waits until the mutex is free: if it is the last reference to a
            // local object, onDestroy runs here and locks the same mutex.
            AIBinder_decStrong(previous);
            return STATUS_OK;
        }
        case kGetHeld: {
            // Held across the write so that a kHold or kDropHeld on another thread cannot release
            // the binder before the parcel has taken it.
            std::lock_guard<std::mutex> lock(s.mutex);
            return AParcel_writeStrongBinder(out, s.held);
        }
        case kDropHeld: {
            AIBinder* previous;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                previous = s.held;
                s.held = nullptr;
            }
            AIBinder_decStrong(previous);
            return STATUS_OK;
        }
        case kCallHeld: {
            if ((status = AParcel_readInt32(in, &value)) != STATUS_OK) return status;
            AIBinder* held;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                held = s.held;
                // A reference of our own, taken under the lock, keeps the binder alive through the
                // call even if another thread drops the held one meanwhile. The call itself runs
                // unlocked: a held local object would serve kNotify on this very thread and lock
                // the mutex again.
                AIBinder_incStrong(held);
            }
            int32_t result = 0;
            binder_status_t callStatus = STATUS_DEAD_OBJECT;
            if (held != nullptr) {
                AIBinder_associateClass(held, peerClass());
                callStatus = callInt(held, kNotify, value, &result);
            }
            AIBinder_decStrong(held);
            // The outcome of the inner call travels as data, so the caller can tell a dead held
            // binder from a failure to reach this process. With nothing held the reply is
            // STATUS_DEAD_OBJECT and 0.
            if ((status = AParcel_writeInt32(out, callStatus)) != STATUS_OK) return status;
            return AParcel_writeInt32(out, result);
        }
        case kNewObject: {
            AIBinder* object = newObject();
            status = AParcel_writeStrongBinder(out, object);
            // The reply parcel has its own hold on the object, so dropping ours leaves the
            // receiver's reference as what keeps it alive.
            AIBinder_decStrong(object);
            return status;
        }
        case kSingleton: {
            AIBinder* object = singleton();
            status = AParcel_writeStrongBinder(out, object);
            AIBinder_decStrong(object);
            return status;
        }
        // Three values in this order: the caller's uid, the caller's pid, this process's pid.
        case kIdentity:
            if ((status = AParcel_writeInt32(
                         out, static_cast<int32_t>(AIBinder_getCallingUid()))) != STATUS_OK) {
                return status;
            }
            if ((status = AParcel_writeInt32(out, AIBinder_getCallingPid())) != STATUS_OK)
                return status;
            return AParcel_writeInt32(out, ::getpid());
        case kStats: {
            // The order is part of the reply: live AIBinder, AParcel and AStatus counts, then
            // destroyed objects, then deaths of held binders. A reader of the reply relies on
            // these positions.
            int32_t values[5];
            values[0] = static_cast<int32_t>(ABinderHost_liveCount("AIBinder"));
            values[1] = static_cast<int32_t>(ABinderHost_liveCount("AParcel"));
            values[2] = static_cast<int32_t>(ABinderHost_liveCount("AStatus"));
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                values[3] = s.destroyed;
                values[4] = s.deaths;
            }
            for (int32_t v : values) {
                if ((status = AParcel_writeInt32(out, v)) != STATUS_OK) return status;
            }
            return STATUS_OK;
        }
        case kBlock: {
            // The byte goes out before the wait, so whoever reads this process's stdout knows that
            // the call has arrived and is being served.
            if (::write(STDOUT_FILENO, "B", 1) != 1) return STATUS_UNKNOWN_ERROR;
            std::unique_lock<std::mutex> lock(s.mutex);
            // Released only by the end of the process; bounded so that a broken test ends.
            s.changed.wait_for(lock, std::chrono::seconds(60), [] { return false; });
            return STATUS_TIMED_OUT;
        }
        case kPublish: {
            std::string name;
            if ((status = AParcel_readString(in, &name, stringAllocator)) != STATUS_OK)
                return status;
            AIBinder* object = singleton();
            const binder_exception_t published = AServiceManager_addService(object, name.c_str());
            AIBinder_decStrong(object);
            // A refused name is reported in the reply, as the exception code; the transaction
            // itself still succeeds.
            return AParcel_writeInt32(out, published);
        }
        case kHoldAt: {
            std::string name;
            if ((status = AParcel_readString(in, &name, stringAllocator)) != STATUS_OK)
                return status;
            AIBinder* service = AServiceManager_checkService(name.c_str());
            binder_status_t held = STATUS_NAME_NOT_FOUND;
            if (service != nullptr) {
                AIBinder_associateClass(service, peerClass());
                AIBinder* object = singleton();
                // Gives this process's singleton to the named service to hold. The status of that
                // call goes into the reply, and STATUS_NAME_NOT_FOUND stays there if the lookup
                // gave nothing.
                held = callWithBinder(service, kHold, object, 0, nullptr);
                AIBinder_decStrong(object);
                AIBinder_decStrong(service);
            }
            return AParcel_writeInt32(out, held);
        }
        case kCallCount:
            return AParcel_writeInt32(out, s.served.load());
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Consumes `in` whatever the outcome. AIBinder_transact clears only this function's copy of the
// pointer, so the caller must neither use nor delete its own afterwards.
binder_status_t transactPrepared(AIBinder* binder, Code code, AParcel* in, AParcel** out) {
    return AIBinder_transact(binder, code, &in, out, FLAG_PRIVATE_VENDOR);
}

// Prepares a request, lets `write` fill it, sends it; the reply goes to *out.
template <typename Write>
binder_status_t send(AIBinder* binder, Code code, Write write, AParcel** out) {
    AParcel* in = nullptr;
    binder_status_t status = AIBinder_prepareTransaction(binder, &in);
    if (status != STATUS_OK) return status;
    status = write(in);
    if (status != STATUS_OK) {
        // Until it is transacted the request is still ours, so a failed write has to delete it;
        // after transactPrepared a delete would be a second one.
        AParcel_delete(in);
        return status;
    }
    return transactPrepared(binder, code, in, out);
}

}  // namespace

// Allocated once and never destroyed, so a binder thread or a death notice that still runs while
// the process exits finds the mutex and counts intact.
ProcessState& state() {
    static ProcessState* s = new ProcessState;
    return *s;
}

const AIBinder_Class* peerClass() {
    static const AIBinder_Class* clazz = [] {
        AIBinder_Class* c = AIBinder_Class_define(kPeerDescriptor, onCreate, onDestroy, onTransact);
        // Set inside the initializer, so the class is complete before anyone can make an object of
        // it.
        AIBinder_Class_setOnDump(c, onDump);
        return c;
    }();
    return clazz;
}

const AIBinder_Class* otherClass() {
    static const AIBinder_Class* clazz =
            AIBinder_Class_define("orvek.test.IOther", nullptr, nullptr, onTransact);
    return clazz;
}

// The caller owns the one reference returned and ends the object by dropping it, unless others
// have taken references by then.
AIBinder* newObject() { return AIBinder_new(peerClass(), nullptr); }

AIBinder* singleton() {
    static AIBinder* object = newObject();
    // The static pointer keeps the first reference for good, so the object is never destroyed.
    // Each call adds one for the caller, who must drop it.
    AIBinder_incStrong(object);
    return object;
}

binder_status_t echo(AIBinder* binder, int32_t value, const std::string& text, int32_t* valueOut,
                     std::string* textOut) {
    AParcel* out = nullptr;
    binder_status_t status = send(
            binder, kEcho,
            [&](AParcel* in) {
                binder_status_t s = AParcel_writeInt32(in, value);
                return s != STATUS_OK ? s
                                      : AParcel_writeString(in, text.data(),
                                                            static_cast<int32_t>(text.size()));
            },
            &out);
    // Each read depends on the one before. If only the text fails to read, valueOut has already
    // been set.
    if (status == STATUS_OK) status = AParcel_readInt32(out, valueOut);
    if (status == STATUS_OK) status = AParcel_readString(out, textOut, stringAllocator);
    AParcel_delete(out);
    return status;
}

// A null `result` leaves the reply unread, as for kDropHeld, which answers nothing. That code
// ignores the value sent too.
binder_status_t callInt(AIBinder* binder, Code code, int32_t value, int32_t* result) {
    AParcel* out = nullptr;
    binder_status_t status = send(
            binder, code, [&](AParcel* in) { return AParcel_writeInt32(in, value); }, &out);
    if (status == STATUS_OK && result != nullptr) status = AParcel_readInt32(out, result);
    AParcel_delete(out);
    return status;
}

binder_status_t callWithBinder(AIBinder* binder, Code code, AIBinder* argument, int32_t value,
                               int32_t* result) {
    AParcel* out = nullptr;
    binder_status_t status = send(
            binder, code,
            [&](AParcel* in) {
                binder_status_t s = AParcel_writeStrongBinder(in, argument);
                return s != STATUS_OK ? s : AParcel_writeInt32(in, value);
            },
            &out);
    if (status == STATUS_OK && result != nullptr) status = AParcel_readInt32(out, result);
    AParcel_delete(out);
    return status;
}

binder_status_t callForBinder(AIBinder* binder, Code code, AIBinder** result) {
    AParcel* out = nullptr;
    binder_status_t status = send(
            binder, code, [](AParcel*) { return STATUS_OK; }, &out);
    // On success the caller owns a reference to the binder in *result and must drop it.
    if (status == STATUS_OK) status = AParcel_readStrongBinder(out, result);
    AParcel_delete(out);
    return status;
}

binder_status_t callWithString(AIBinder* binder, Code code, const std::string& text,
                               int32_t* result) {
    AParcel* out = nullptr;
    binder_status_t status = send(
            binder, code,
            [&](AParcel* in) {
                return AParcel_writeString(in, text.data(), static_cast<int32_t>(text.size()));
            },
            &out);
    if (status == STATUS_OK && result != nullptr) status = AParcel_readInt32(out, result);
    AParcel_delete(out);
    return status;
}

binder_status_t callForInts(AIBinder* binder, Code code, int32_t* values, int count) {
    AParcel* out = nullptr;
    binder_status_t status = send(
            binder, code, [](AParcel*) { return STATUS_OK; }, &out);
    // Stops at the first value that cannot be read and leaves the later entries as they were. The
    // count must not exceed what the code answers: 3 for kIdentity, 5 for kStats.
    for (int i = 0; i < count && status == STATUS_OK; ++i)
        status = AParcel_readInt32(out, &values[i]);
    AParcel_delete(out);
    return status;
}

// Two outcomes are kept apart: the return value tells whether `binder` was reached and its reply
// read, reply->status how its own call to the held binder went. *reply can be trusted only when
// STATUS_OK is returned.
binder_status_t callHeld(AIBinder* binder, int32_t value, HeldCall* reply) {
    ndk::OwnedAParcel in;
    binder_status_t status = AIBinder_prepareTransaction(binder, in.outParam());
    if (status == STATUS_OK) status = AParcel_writeInt32(in.rawHandle(), value);
    if (status != STATUS_OK) return status;
    ndk::OwnedAParcel out;
    // The transaction takes the request, whatever it answers.
    status = transactPrepared(binder, kCallHeld, in.detach(), out.outParam());
    if (status == STATUS_OK) status = AParcel_readInt32(out.rawHandle(), &reply->status);
    if (status == STATUS_OK) status = AParcel_readInt32(out.rawHandle(), &reply->result);
    return status;
}

}  // namespace transport_test
