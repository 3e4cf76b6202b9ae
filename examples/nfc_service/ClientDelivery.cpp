/*
 * Posting threads append calls to a queue, a sending thread makes them one by one through
 * deliver(), and a watchdog thread gives the client up when the oldest call gets too old. The
 * queue, the state and the call in progress share mutex_, and changed_ signals every change to
 * them. Each call's outcome travels through its Ticket, which has its own lock, so a waiter needs
 * no queue lock while it sleeps. Where both locks are held, mutex_ is taken first. Client calls
 * and handlers run with neither held.
 */
#include "ClientDelivery.h"

#include <utility>

#include <android/binder_status.h>

namespace orvek::nfc_sample {

// The waiter's side of one queued call. `owner` is only followed on the owner's own sending
// thread, where the owner is alive by construction.
class ClientDelivery::Ticket {
public:
    explicit Ticket(ClientDelivery* owner) : owner(owner) {}

    ClientDelivery* const owner;
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;  // guarded by mutex
    Result result;      // guarded by mutex
};

ClientDelivery::ClientDelivery(std::shared_ptr<IOvNfcClientCallback> callback, Limits limits,
                               EventHandler onEvent, DropHandler onDrop)
    : callback_(std::move(callback)),
      limits_(limits),
      onEvent_(std::move(onEvent)),
      onDrop_(std::move(onDrop)) {
    // Started in the body, once the handlers, limits and lock that both loops use exist.
    sender_ = std::thread([this] { send(); });
    watchdog_ = std::thread([this] { watch(); });
}

ClientDelivery::~ClientDelivery() {
    {
        // A closed delivery still sends what it holds; an open one gives it up.
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::kOpen) giveUpLocked("");
    }
    // Joined with mutex_ released, as both loops need it to finish. The destructor must not run on
    // either thread, for instance from inside onDrop_, because a thread cannot join itself.
    sender_.join();
    watchdog_.join();
}

// The whole list is one queue entry with one ticket and one timeout, however many events it holds.
std::shared_ptr<ClientDelivery::Ticket> ClientDelivery::postEvents(std::vector<NfcEvent> events,
                                                                   NfcStatus status) {
    Item item;
    item.kind = Kind::kEvents;
    item.events = std::move(events);
    item.status = status;
    return post(std::move(item));
}

std::shared_ptr<ClientDelivery::Ticket> ClientDelivery::postData(std::vector<uint8_t> data) {
    Item item;
    item.kind = Kind::kData;
    item.payload = std::move(data);
    return post(std::move(item));
}

std::shared_ptr<ClientDelivery::Ticket> ClientDelivery::postFetch(std::vector<uint8_t> request) {
    Item item;
    item.kind = Kind::kFetch;
    item.payload = std::move(request);
    return post(std::move(item));
}

std::shared_ptr<ClientDelivery::Ticket> ClientDelivery::post(Item item) {
    auto ticket = std::make_shared<Ticket>(this);
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kOpen) {
        complete(ticket, Result{});
        return ticket;
    }
    // The call in progress has left the queue and does not count. With maxQueued 2, one call in
    // progress and two waiting are accepted; the next post drops the client and its own ticket
    // ends as not taken.
    if (queue_.size() >= limits_.maxQueued) {
        giveUpLocked("more than " + std::to_string(limits_.maxQueued) + " calls waiting");
        complete(ticket, Result{});
        return ticket;
    }
    // The timeout runs from here, so time spent in the queue uses it up.
    item.queued = std::chrono::steady_clock::now();
    item.ticket = ticket;
    queue_.push_back(std::move(item));
    changed_.notify_all();
    return ticket;
}

ClientDelivery::Result ClientDelivery::wait(const std::shared_ptr<Ticket>& ticket) {
    ClientDelivery* owner = ticket->owner;
    if (owner->onSendingThread()) {
        Item item;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(owner->mutex_);
            for (auto it = owner->queue_.begin(); it != owner->queue_.end(); ++it) {
                if (it->ticket == ticket) {
                    item = std::move(*it);
                    owner->queue_.erase(it);
                    found = true;
                    break;
                }
            }
        }
        // Delivered after mutex_ is released, since the client may call back into the service. If
        // the ticket was not in the queue because it had already been given up, the wait below
        // returns at once.
        if (found) complete(ticket, owner->deliver(item));
    }
    std::unique_lock<std::mutex> lock(ticket->mutex);
    ticket->doneChanged.wait(lock, [&] { return ticket->done; });
    // Moved out, so only one wait() per ticket gets the real result.
    return std::move(ticket->result);
}

bool ClientDelivery::closeAndDrain() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::kOpen) state_ = State::kClosed;
    changed_.notify_all();
    if (onSendingThread()) return false;
    // An abandoned delivery ends the wait too, because the sending thread may still be stuck
    // inside the client's call.
    changed_.wait(lock, [&] { return senderDone_ || state_ == State::kAbandoned; });
    return senderDone_ && dropReason_.empty();
}

void ClientDelivery::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    giveUpLocked("");
}

bool ClientDelivery::onSendingThread() const {
    return std::this_thread::get_id() == sender_.get_id();
}

// The caller holds mutex_. The first give-up decides the reason, and an empty one means that no
// drop handler runs.
void ClientDelivery::giveUpLocked(const std::string& reason) {
    if (state_ == State::kAbandoned) return;
    state_ = State::kAbandoned;
    dropReason_ = reason;
    for (Item& item : queue_) complete(item.ticket, Result{});
    queue_.clear();
    // A caller waiting for the call in progress is let go now; the client's answer, should
    // it ever come, finds the ticket done and is dropped.
    if (inFlightTicket_) complete(inFlightTicket_, Result{});
    changed_.notify_all();
}

// The first completion wins. It takes only the ticket's lock, so it works with or without mutex_
// held.
void ClientDelivery::complete(const std::shared_ptr<Ticket>& ticket, Result result) {
    if (!ticket) return;
    std::lock_guard<std::mutex> lock(ticket->mutex);
    if (ticket->done) return;
    ticket->done = true;
    ticket->result = std::move(result);
    ticket->doneChanged.notify_all();
}

ClientDelivery::Result ClientDelivery::deliver(const Item& item) {
    Result result;
    // A refusal still counts as taken; the client's error is in status.
    result.taken = true;
    switch (item.kind) {
        case Kind::kEvents:
            result.status = ndk::OwnedAStatus(AStatus_newOk());
            for (NfcEvent event : item.events) {
                result.status = callback_->sendEvent(event, item.status);
                if (onEvent_) onEvent_(event, result.status);
                // If the second of three events is refused, onEvent_ has run twice, the third is
                // not sent and the ticket carries the second's status.
                if (!AStatus_isOk(result.status.rawHandle())) break;
            }
            break;
        case Kind::kData:
            result.status = callback_->sendData(item.payload);
            break;
        case Kind::kFetch:
            result.status = callback_->OvFetchSystemProp(item.payload, &result.answer);
            break;
    }
    return result;
}

void ClientDelivery::send() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return state_ != State::kOpen || !queue_.empty(); });
        // A closed delivery leaves only once the queue is empty, an abandoned one right away.
        if (state_ == State::kAbandoned || queue_.empty()) break;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        inFlight_ = true;
        // Time and ticket are copied to members so that the watchdog can time this call, and
        // giveUpLocked() end it, while the lock is released.
        inFlightQueued_ = item.queued;
        inFlightTicket_ = item.ticket;
        lock.unlock();
        Result result = deliver(item);
        complete(item.ticket, std::move(result));
        lock.lock();
        inFlight_ = false;
        inFlightTicket_.reset();
        changed_.notify_all();
    }
    senderDone_ = true;
    changed_.notify_all();
}

void ClientDelivery::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (state_ != State::kAbandoned && !senderDone_) {
        if (!inFlight_ && queue_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Calls are stamped under the lock in queue order, so the one in progress is older than
        // those waiting, and otherwise the front is oldest. With a 1000 ms timeout, a call sent
        // after 900 ms in the queue has 100 ms left.
        const auto oldest = inFlight_ ? inFlightQueued_ : queue_.front().queued;
        const auto deadline = oldest + limits_.timeout;
        if (std::chrono::steady_clock::now() >= deadline) {
            giveUpLocked("a call waited more than " + std::to_string(limits_.timeout.count()) +
                         " ms");
            break;
        }
        // Wakes at the deadline or on any change, and the loop then works out the oldest call
        // afresh.
        changed_.wait_until(lock, deadline);
    }
    // Also reached when post() overflowed the queue, so both kinds of drop are reported from this
    // one place, once.
    const std::string reason = dropReason_;
    lock.unlock();
    if (!reason.empty() && onDrop_) onDrop_(this, reason);
}

}  // namespace orvek::nfc_sample
