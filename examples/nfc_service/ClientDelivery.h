// Carries the sample service's calls to its one registered client (events, data packets,
// system property requests) on threads of the delivery's own, so that the command that
// caused a call never waits for the client to take it, nor the service for a call that
// never returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcEvent.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcStatus.h>
#include <ndk/binder_auto_utils.h>

namespace orvek::nfc_sample {

// Calls reach the client one at a time, in the order they were queued. A client that does
// not take a call within `timeout` of its queueing, or lets more than `maxQueued` calls
// wait, is dropped: the waiting calls end as not taken, nothing more is sent, and the drop
// handler runs once.
//
// The queue, the sending thread and the watchdog thread share one core, which holds the
// client's callback and lives until the last of them is done: the object never joins a
// thread, since a call in progress may never return. Destroying it gives up what is queued
// unless the delivery was closed (then it is still sent, within the bounds); a thread still
// in a call to the client ends when that call returns, and threadsAlive() tells when.
// post*, wait, close, abandon and the queries may be called from any thread. The event
// handler runs on the sending thread and the drop handler on the watchdog thread, neither
// with the delivery's lock held; neither starts once destruction has begun, and the
// destructor waits for one in progress on another thread (handlers must not wait for a
// lock held by whoever destroys the delivery).
class ClientDelivery {
public:
    using IOvNfcClientCallback = aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;
    using NfcEvent = aidl::vendor::orvek::hardware::nfc::NfcEvent;
    using NfcStatus = aidl::vendor::orvek::hardware::nfc::NfcStatus;

    struct Limits {
        size_t maxQueued = 0;
        std::chrono::milliseconds timeout{0};
    };

    // What became of one queued call.
    struct Result {
        bool taken = false;        // false: dropped, abandoned or closed before the client took it
        ndk::OwnedAStatus status;  // the client's answer, when taken
        std::vector<uint8_t> answer;  // OvFetchSystemProp's answer, when taken and OK
    };

    // One queued call, for whoever waits for its result. Shared by the queue and the waiter.
    class Ticket;

    // Told of each event sent with the client's answer to it, on the sending thread.
    using EventHandler = std::function<void(NfcEvent, const ndk::OwnedAStatus&)>;
    // Told once which delivery dropped its client and why, on the watchdog thread.
    using DropHandler = std::function<void(ClientDelivery* delivery, const std::string& reason)>;

    ClientDelivery(std::shared_ptr<IOvNfcClientCallback> callback, Limits limits,
                   EventHandler onEvent, DropHandler onDrop);
    ~ClientDelivery();
    ClientDelivery(const ClientDelivery&) = delete;
    ClientDelivery& operator=(const ClientDelivery&) = delete;

    // Queue one command's events, sent in order; once the client refuses one the rest of
    // them are skipped. The data packet or property request is the payload. A queue already
    // full drops the client (its handler runs on the watchdog thread, so these may be
    // called with the caller's own locks held); a delivery no longer open answers a ticket
    // that is already done, not taken.
    std::shared_ptr<Ticket> postEvents(std::vector<NfcEvent> events, NfcStatus status);
    std::shared_ptr<Ticket> postData(std::vector<uint8_t> data);
    std::shared_ptr<Ticket> postFetch(std::vector<uint8_t> request);

    // Waits for the ticket's call to be taken or given up, which the watchdog bounds by the
    // timeout. On the sending thread itself (a client's nested call into the service) the
    // call is made at once, ahead of those queued before it, as waiting would never end.
    static Result wait(const std::shared_ptr<Ticket>& ticket);

    // Takes nothing more, sends what is queued, then the sending thread ends; false if the
    // client was dropped before all of it was taken. On the sending thread it returns false
    // at once: the rest goes out after the call in progress.
    bool closeAndDrain();
    // Takes nothing more and gives up what is queued; no drop handler runs.
    void abandon();
    bool onSendingThread() const;
    // True while the sending thread is inside a call to the client.
    bool inCall() const;
    // Expires once both threads have ended, whether or not this object still exists.
    std::weak_ptr<const void> threadsAlive() const;

private:
    struct Core;

    const std::shared_ptr<Core> core_;
};

}  // namespace orvek::nfc_sample
