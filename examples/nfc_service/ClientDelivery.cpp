#include "ClientDelivery.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <android/binder_status.h>

namespace orvek::nfc_sample {

// What the object and its two threads share. The threads hold it (and `threadsAlive`'s
// target) until they end; the object holds it until it is destroyed.
struct ClientDelivery::Core {
    enum class State { kOpen, kClosed, kAbandoned };
    enum class Kind { kEvents, kData, kFetch };
    struct Item {
        Kind kind = Kind::kEvents;
        std::vector<NfcEvent> events;
        NfcStatus status = NfcStatus::OK;
        std::vector<uint8_t> payload;
        std::chrono::steady_clock::time_point queued;
        std::shared_ptr<Ticket> ticket;
    };

    Core(std::shared_ptr<IOvNfcClientCallback> callback, Limits limits, EventHandler onEvent,
         DropHandler onDrop, ClientDelivery* owner)
        : callback(std::move(callback)),
          limits(limits),
          onEvent(std::move(onEvent)),
          onDrop(std::move(onDrop)),
          owner(owner) {}

    bool onSendingThreadLocked() const { return std::this_thread::get_id() == sender; }
    void post(Item item);
    Result deliver(const Item& item);
    void send();
    void watch();
    void giveUpLocked(const std::string& reason);
    // Runs a handler unless the object's destruction has begun, marking it in progress for
    // the destructor to wait on.
    void runHandler(bool Core::*inHandler, const std::function<void()>& handler);

    const std::shared_ptr<IOvNfcClientCallback> callback;
    const Limits limits;
    const EventHandler onEvent;
    const DropHandler onDrop;
    // Only handed to the drop handler, which runs only while the object lives.
    ClientDelivery* const owner;
    // Set before either thread starts.
    std::weak_ptr<const void> threadsAlive;

    mutable std::mutex mutex;
    std::condition_variable changed;
    State state = State::kOpen;                            // guarded by mutex
    std::deque<Item> queue;                                // guarded by mutex
    bool inFlight = false;                                 // guarded by mutex
    std::chrono::steady_clock::time_point inFlightQueued;  // guarded by mutex
    std::shared_ptr<Ticket> inFlightTicket;                // guarded by mutex
    std::string dropReason;                                // guarded by mutex
    bool senderDone = false;                               // guarded by mutex
    bool handlersAllowed = true;     // guarded by mutex; false once destruction began
    bool senderInHandler = false;    // guarded by mutex
    bool watchdogInHandler = false;  // guarded by mutex
    std::thread::id sender;          // guarded by mutex
    std::thread::id watchdog;        // guarded by mutex
};

// The waiter's side of one queued call. `owner` is only followed on the owner's own sending
// thread, which holds the core while it runs.
class ClientDelivery::Ticket {
public:
    explicit Ticket(std::weak_ptr<Core> owner) : owner(std::move(owner)) {}

    const std::weak_ptr<Core> owner;
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;  // guarded by mutex
    Result result;      // guarded by mutex
};

namespace {

void complete(const std::shared_ptr<ClientDelivery::Ticket>& ticket,
              ClientDelivery::Result result) {
    if (!ticket) return;
    std::lock_guard<std::mutex> lock(ticket->mutex);
    if (ticket->done) return;
    ticket->done = true;
    ticket->result = std::move(result);
    ticket->doneChanged.notify_all();
}

}  // namespace

ClientDelivery::ClientDelivery(std::shared_ptr<IOvNfcClientCallback> callback, Limits limits,
                               EventHandler onEvent, DropHandler onDrop)
    : core_(std::make_shared<Core>(std::move(callback), limits, std::move(onEvent),
                                   std::move(onDrop), this)) {
    auto alive = std::make_shared<int>(0);
    core_->threadsAlive = alive;
    // Both threads start by taking the lock, so they see their ids set.
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::thread sender([core = core_, alive] { core->send(); });
    std::thread watchdog([core = core_, alive] { core->watch(); });
    core_->sender = sender.get_id();
    core_->watchdog = watchdog.get_id();
    // Never joined: a call in progress may never return. Each ends on its own, holding the
    // core until then.
    sender.detach();
    watchdog.detach();
}

ClientDelivery::~ClientDelivery() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    // A closed delivery still sends what it holds; an open one gives it up.
    if (core_->state == Core::State::kOpen) core_->giveUpLocked("");
    core_->handlersAllowed = false;
    // A handler on this very thread is the one destroying the delivery.
    const std::thread::id self = std::this_thread::get_id();
    core_->changed.wait(lock, [&] {
        return (!core_->senderInHandler || self == core_->sender) &&
               (!core_->watchdogInHandler || self == core_->watchdog);
    });
}

std::shared_ptr<ClientDelivery::Ticket> ClientDelivery::postEvents(std::vector<NfcEvent> events,
                                                                   NfcStatus status) {
    Core::Item item;
    item.kind = Core::Kind::kEvents;
    item.events = std::move(events);
    item.status = status;
    auto ticket = std::make_shared<Ticket>(core_);
    item.ticket = ticket;
    core_->post(std::move(item));
    return ticket;
}

std::shared_ptr<ClientDelivery::Ticket> ClientDelivery::postData(std::vector<uint8_t> data) {
    Core::Item item;
    item.kind = Core::Kind::kData;
    item.payload = std::move(data);
    auto ticket = std::make_shared<Ticket>(core_);
    item.ticket = ticket;
    core_->post(std::move(item));
    return ticket;
}

std::shared_ptr<ClientDelivery::Ticket> ClientDelivery::postFetch(std::vector<uint8_t> request) {
    Core::Item item;
    item.kind = Core::Kind::kFetch;
    item.payload = std::move(request);
    auto ticket = std::make_shared<Ticket>(core_);
    item.ticket = ticket;
    core_->post(std::move(item));
    return ticket;
}

void ClientDelivery::Core::post(Item item) {
    std::lock_guard<std::mutex> lock(mutex);
    if (state != State::kOpen) {
        complete(item.ticket, Result{});
        return;
    }
    if (queue.size() >= limits.maxQueued) {
        giveUpLocked("more than " + std::to_string(limits.maxQueued) + " calls waiting");
        complete(item.ticket, Result{});
        return;
    }
    item.queued = std::chrono::steady_clock::now();
    queue.push_back(std::move(item));
    changed.notify_all();
}

ClientDelivery::Result ClientDelivery::wait(const std::shared_ptr<Ticket>& ticket) {
    if (std::shared_ptr<Core> owner = ticket->owner.lock()) {
        Core::Item item;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(owner->mutex);
            if (owner->onSendingThreadLocked()) {
                for (auto it = owner->queue.begin(); it != owner->queue.end(); ++it) {
                    if (it->ticket == ticket) {
                        item = std::move(*it);
                        owner->queue.erase(it);
                        found = true;
                        break;
                    }
                }
            }
        }
        if (found) complete(ticket, owner->deliver(item));
    }
    std::unique_lock<std::mutex> lock(ticket->mutex);
    ticket->doneChanged.wait(lock, [&] { return ticket->done; });
    return std::move(ticket->result);
}

bool ClientDelivery::closeAndDrain() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    if (core_->state == Core::State::kOpen) core_->state = Core::State::kClosed;
    core_->changed.notify_all();
    if (core_->onSendingThreadLocked()) return false;
    core_->changed.wait(
            lock, [&] { return core_->senderDone || core_->state == Core::State::kAbandoned; });
    return core_->senderDone && core_->dropReason.empty();
}

void ClientDelivery::abandon() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->giveUpLocked("");
}

bool ClientDelivery::onSendingThread() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->onSendingThreadLocked();
}

bool ClientDelivery::inCall() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->inFlight;
}

std::weak_ptr<const void> ClientDelivery::threadsAlive() const { return core_->threadsAlive; }

void ClientDelivery::Core::giveUpLocked(const std::string& reason) {
    if (state == State::kAbandoned) return;
    state = State::kAbandoned;
    dropReason = reason;
    for (Item& item : queue) complete(item.ticket, Result{});
    queue.clear();
    // A caller waiting for the call in progress is let go now; the client's answer, should
    // it ever come, finds the ticket done and is dropped.
    if (inFlightTicket) complete(inFlightTicket, Result{});
    changed.notify_all();
}

void ClientDelivery::Core::runHandler(bool Core::*inHandler, const std::function<void()>& handler) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!handlersAllowed) return;
        this->*inHandler = true;
    }
    handler();
    std::lock_guard<std::mutex> lock(mutex);
    this->*inHandler = false;
    changed.notify_all();
}

ClientDelivery::Result ClientDelivery::Core::deliver(const Item& item) {
    Result result;
    result.taken = true;
    switch (item.kind) {
        case Kind::kEvents:
            result.status = ndk::OwnedAStatus(AStatus_newOk());
            for (NfcEvent event : item.events) {
                result.status = callback->sendEvent(event, item.status);
                if (onEvent) {
                    runHandler(&Core::senderInHandler, [&] { onEvent(event, result.status); });
                }
                if (!AStatus_isOk(result.status.rawHandle())) break;
            }
            break;
        case Kind::kData:
            result.status = callback->sendData(item.payload);
            break;
        case Kind::kFetch:
            result.status = callback->OvFetchSystemProp(item.payload, &result.answer);
            break;
    }
    return result;
}

void ClientDelivery::Core::send() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return state != State::kOpen || !queue.empty(); });
        if (state == State::kAbandoned || queue.empty()) break;
        Item item = std::move(queue.front());
        queue.pop_front();
        inFlight = true;
        inFlightQueued = item.queued;
        inFlightTicket = item.ticket;
        lock.unlock();
        Result result = deliver(item);
        complete(item.ticket, std::move(result));
        lock.lock();
        inFlight = false;
        inFlightTicket.reset();
        changed.notify_all();
    }
    senderDone = true;
    changed.notify_all();
}

void ClientDelivery::Core::watch() {
    std::unique_lock<std::mutex> lock(mutex);
    while (state != State::kAbandoned && !senderDone) {
        if (!inFlight && queue.empty()) {
            changed.wait(lock);
            continue;
        }
        const auto oldest = inFlight ? inFlightQueued : queue.front().queued;
        const auto deadline = oldest + limits.timeout;
        if (std::chrono::steady_clock::now() >= deadline) {
            giveUpLocked("a call waited more than " + std::to_string(limits.timeout.count()) +
                         " ms");
            break;
        }
        changed.wait_until(lock, deadline);
    }
    const std::string reason = dropReason;
    lock.unlock();
    if (!reason.empty() && onDrop) {
        runHandler(&Core::watchdogInHandler, [&] { onDrop(owner, reason); });
    }
}

}  // namespace orvek::nfc_sample
