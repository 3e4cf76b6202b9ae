// The binder class the transport tests use in both processes: the test process and the
// peer executable each make objects of it, so every call can run either way.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

namespace transport_test {

inline constexpr const char* kPeerDescriptor = "orvek.test.IPeer";

// Requests and replies, all int32 unless said otherwise.
enum Code : transaction_code_t {
    kEcho = FIRST_CALL_TRANSACTION,  // value, string -> value, string
    kNotify,                         // value -> value + 1000; records the calling pid
    kCallBack,   // binder, value -> the binder's kNotify(value), called during this call
    kHold,       // binder -> (kept in this process's slot, linked to death)
    kGetHeld,    // -> binder in the slot (null when empty)
    kDropHeld,   // -> (the slot is emptied)
    kCallHeld,   // value -> status, result of the held binder's kNotify(value)
    kNewObject,  // -> a fresh object nobody else keeps
    kSingleton,  // -> the same object every time
    kIdentity,   // -> calling uid, calling pid, own pid
    kStats,      // -> live AIBinder, AParcel, AStatus; objects destroyed; deaths seen
    kBlock,      // -> never answers: writes 'B' to stdout, then waits until killed
    kPublish,    // string -> (the singleton published under that name)
    kHoldAt,     // string -> status of kHold(singleton) on the service of that name
    kCallCount,  // -> transactions this process served, this call excluded
};

// What one process's objects share: the slot, counters, and a condition to wait on.
struct ProcessState {
    std::mutex mutex;
    std::condition_variable changed;
    AIBinder* held = nullptr;  // one strong reference
    int created = 0;
    int destroyed = 0;
    int deaths = 0;  // firings of the held binder's death recipient
    pid_t lastNotifyPid = 0;
    std::atomic<int> served{0};
};
ProcessState& state();

const AIBinder_Class* peerClass();
// A class with another descriptor, for association tests.
const AIBinder_Class* otherClass();

// A new object of the peer class (a new strong reference); its destruction is counted.
AIBinder* newObject();
// This process's singleton: a new strong reference.
AIBinder* singleton();

// Client-side helpers. Each returns the transaction's status.
binder_status_t echo(AIBinder* binder, int32_t value, const std::string& text, int32_t* valueOut,
                     std::string* textOut);
binder_status_t callInt(AIBinder* binder, Code code, int32_t value, int32_t* result);
binder_status_t callWithBinder(AIBinder* binder, Code code, AIBinder* argument, int32_t value,
                               int32_t* result);
binder_status_t callForBinder(AIBinder* binder, Code code, AIBinder** result);
binder_status_t callWithString(AIBinder* binder, Code code, const std::string& text,
                               int32_t* result);
// Reads every int32 of the reply.
binder_status_t callForInts(AIBinder* binder, Code code, int32_t* values, int count);

// kCallHeld's reply: the status of the held binder's kNotify(value), and its result.
struct HeldCall {
    int32_t status = -1;
    int32_t result = -1;
};
// kCallHeld(value) on `binder`: its process calls the binder it holds.
binder_status_t callHeld(AIBinder* binder, int32_t value, HeldCall* reply);

}  // namespace transport_test
