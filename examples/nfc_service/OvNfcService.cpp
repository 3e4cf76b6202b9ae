#include "OvNfcService.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <thread>
#include <utility>

#include <android/binder_status.h>

#include "ClientConnection.h"
#include "Hex.h"
#include "NfcText.h"
#include "StatusText.h"

namespace orvek::nfc_sample {

using aidl::vendor::orvek::hardware::nfc::IOvNfc;
using aidl::vendor::orvek::hardware::nfc::NfcEvent;
using aidl::vendor::orvek::hardware::nfc::NfcStatus;

namespace {

// A death notification may arrive on a platform thread while the service is being torn
// down, so the cookie handed to the platform is a key into this table rather than a
// pointer: a key whose service is gone finds nothing.
std::mutex gCookieMutex;
// Weak entries, so a registration left in the table does not keep its service alive.
std::map<uintptr_t, std::weak_ptr<OvNfcService>> gCookies;  // guarded by gCookieMutex
// Keys count up from 1 and are not handed out again, so a late notification for an ended
// registration cannot match a newer one.
uintptr_t gNextCookie = 1;                                  // guarded by gCookieMutex

uintptr_t addCookie(const std::weak_ptr<OvNfcService>& service) {
    std::lock_guard<std::mutex> lock(gCookieMutex);
    const uintptr_t cookie = gNextCookie++;
    gCookies.emplace(cookie, service);
    return cookie;
}

void removeCookie(uintptr_t cookie) {
    std::lock_guard<std::mutex> lock(gCookieMutex);
    gCookies.erase(cookie);
}

// Looks up and removes the key in one locked step, so a key yields its service at most once. The
// result is null when the key was already removed or the service has no owners left. A non-null
// result keeps the service alive while the caller uses it.
std::shared_ptr<OvNfcService> takeCookie(uintptr_t cookie) {
    std::lock_guard<std::mutex> lock(gCookieMutex);
    auto it = gCookies.find(cookie);
    if (it == gCookies.end()) return nullptr;
    // The weak pointer has to be read before the erase, which destroys it along with the entry.
    std::shared_ptr<OvNfcService> service = it->second.lock();
    gCookies.erase(it);
    return service;
}

ndk::OwnedAStatus ok() { return ndk::OwnedAStatus(AStatus_newOk()); }

ndk::OwnedAStatus exception(binder_exception_t ex, const std::string& message) {
    return ndk::OwnedAStatus(AStatus_fromExceptionCodeWithMessage(ex, message.c_str()));
}

ndk::OwnedAStatus serviceError(int32_t code, const std::string& message) {
    return ndk::OwnedAStatus(AStatus_fromServiceSpecificErrorWithMessage(code, message.c_str()));
}

bool isOk(const ndk::OwnedAStatus& status) { return AStatus_isOk(status.rawHandle()); }

// Writes all of `text`, retrying short writes and EINTR. A reader that went away is not
// the service's problem: the rest is dropped.
binder_status_t writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // The interrupted call wrote nothing, so the same bytes are offered again.
            if (errno == EINTR) continue;
            return STATUS_UNKNOWN_ERROR;
        }
        // A short write advances the view by what was taken: with 10 bytes left and n = 4, the
        // next turn offers the last 6.
        text.remove_prefix(static_cast<size_t>(n));
    }
    return STATUS_OK;
}

// Accepts 1 to kMaxKeyLength characters. The ranges are spelled out, so the result does not depend
// on the locale. A "ro." key is valid here; setVendorProp deals with it separately.
bool validKey(const std::string& key) {
    if (key.empty() || key.size() > OvNfcService::kMaxKeyLength) return false;
    for (char c : key) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// With start position 0, rfind can match only at the beginning: "ro.vendor.nfc.chip" is read-only,
// "vendor.ro.chip" is not.
bool readOnlyKey(const std::string& key) { return key.rfind("ro.", 0) == 0; }

const std::map<std::string, std::string>& initialProperties() {
    // Built on first use and deliberately never freed, so the reference stays good even during
    // static destruction at exit. Each service copies it into properties_, so setting a property
    // leaves this table as it was.
    static const auto* const kProperties = new std::map<std::string, std::string>{
            {"ro.vendor.nfc.chip", "OV-N7"},           {"ro.vendor.nfc.fw", "2.7.1"},
            {"persist.vendor.nfc.rf_power", "normal"}, {"persist.vendor.nfc.debug", "0"},
            {"vendor.nfc.poll_interval_ms", "250"},
    };
    return *kProperties;
}

// The table is const once built, which is why getNfcChipCapability and dumpText need no lock for
// its contents.
const std::map<std::string, std::string>& capabilities() {
    static const auto* const kCapabilities = new std::map<std::string, std::string>{
            {"technologies", "NFC-A,NFC-B,NFC-F,NFC-V"},
            {"max_transceive", "261"},
            {"card_emulation", "HCE,UICC"},
            {"reader_mode", "yes"},
            {"p2p", "no"},
    };
    return *kCapabilities;
}

const char* powerModeName(uint8_t mode) {
    switch (mode) {
        case OvNfcService::kPowerOff:
            return "off";
        case OvNfcService::kPowerIdle:
            return "idle";
        case OvNfcService::kPowerActive:
            return "active";
        default:
            return "?";
    }
}

}  // namespace

OvNfcService::OvNfcService(Options options)
    : options_(std::move(options)),
      deathRecipient_(AIBinder_DeathRecipient_new(&OvNfcService::onBinderDied)),
      properties_(initialProperties()) {}

OvNfcService::~OvNfcService() {
    std::unique_ptr<ClientDelivery> delivery;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delivery = endRegistrationLocked();
    }
    // A call still in progress to the client is not waited for: its thread ends with it.
    delivery.reset();
    AIBinder_DeathRecipient_delete(deathRecipient_);
}

// Options::log may be empty, in which case the line is discarded.
void OvNfcService::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

// The caller holds mutex_. Returns null when no registration exists, so of several paths racing to
// end one, the first gets the delivery and the others get nothing. The caller must then drain,
// retire or destroy the result.
std::unique_ptr<ClientDelivery> OvNfcService::endRegistrationLocked() {
    if (!registration_) return nullptr;
    removeCookie(registration_->cookie);
    // Unlinking takes the same recipient and cookie that were given to AIBinder_linkToDeath, and
    // is skipped when no link was made or the binder is already dead.
    if (registration_->linked) {
        AIBinder_unlinkToDeath(registration_->binder.rawHandle(), deathRecipient_,
                               reinterpret_cast<void*>(registration_->cookie));
    }
    // Moved out before the reset; otherwise the reset would destroy the delivery here, joining its
    // threads while mutex_ is held.
    std::unique_ptr<ClientDelivery> delivery = std::move(registration_->delivery);
    registration_.reset();
    return delivery;
}

void OvNfcService::countStuckLocked(const ClientDelivery& delivery, pid_t pid) {
    stuck_.push_back(StuckCall{pid, delivery.threadsAlive()});
}

void OvNfcService::abandon(std::unique_ptr<ClientDelivery> delivery, const ClientInfo& client,
                           const ndk::SpAIBinder& binder, bool endConnection) {
    if (!delivery) return;
    delivery->abandon();
    // Ended after the registration, whose death watch is gone, so that no recipient of ours
    // fires for it.
    const bool ended = endConnection && options_.endStuckClients && delivery->inCall() &&
                       endClientConnection(binder.rawHandle());
    delivery.reset();
    if (ended) {
        log("client pid " + std::to_string(client.pid) +
            " still held a call: its connection was ended");
    }
}

size_t OvNfcService::stuckCallsLocked(pid_t pid) {
    stuck_.erase(std::remove_if(stuck_.begin(), stuck_.end(),
                                [](const StuckCall& call) { return call.threads.expired(); }),
                 stuck_.end());
    return static_cast<size_t>(std::count_if(
            stuck_.begin(), stuck_.end(), [&](const StuckCall& call) { return call.pid == pid; }));
}

// The platform takes a plain function pointer, hence a static method. The cookie is only turned
// back into a number and looked up, never dereferenced. The local shared_ptr holds the service
// until onClientDied returns.
void OvNfcService::onBinderDied(void* cookie) {
    const auto key = reinterpret_cast<uintptr_t>(cookie);
    if (std::shared_ptr<OvNfcService> service = takeCookie(key)) service->onClientDied(key);
}

void OvNfcService::onClientDied(uintptr_t cookie) {
    ClientInfo client;
    ndk::SpAIBinder binder;
    std::unique_ptr<ClientDelivery> delivery;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!registration_ || registration_->cookie != cookie) return;
        client = registration_->client;
        binder = registration_->binder;
        // The binder is dead: there is nothing left to unlink.
        registration_->linked = false;
        delivery = endRegistrationLocked();
        countStuckLocked(*delivery, client.pid);
    }
    // Its call in progress, if any, ends with the dead binder.
    abandon(std::move(delivery), client, binder, false);
    log("client pid " + std::to_string(client.pid) + " died; its callback is dropped");
    // Counted once told, so that whoever waits for the count also sees the line.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++clientDeaths_;
    }
    clientsChanged_.notify_all();
}

void OvNfcService::onClientDropped(const ClientDelivery* delivery, const std::string& reason) {
    ClientInfo client;
    ndk::SpAIBinder binder;
    std::unique_ptr<ClientDelivery> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A delivery already ended by unregisterCallback or a death is its ender's to keep.
        if (!registration_ || registration_->delivery.get() != delivery) return;
        client = registration_->client;
        binder = registration_->binder;
        ended = endRegistrationLocked();
        countStuckLocked(*ended, client.pid);
    }
    log("client pid " + std::to_string(client.pid) +
        " dropped: it did not take the service's calls (" + reason + ")");
    // On the delivery's own watchdog thread, which the destruction does not wait for.
    abandon(std::move(ended), client, binder, true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++clientDrops_;
    }
    clientsChanged_.notify_all();
}

// Records the outcome of one event. Only events the client accepted are counted for the "stats"
// dump section; a failure is just logged, since the command that caused the event does not wait
// for it.
void OvNfcService::onEventSent(NfcEvent event, const ndk::OwnedAStatus& status) {
    if (!isOk(status)) {
        log("event " + eventName(event) + " not delivered: " + describeStatus(status.rawHandle()));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++eventsSent_;
}

// Both handlers capture a bare this, so a delivery must not outlive the service. The destructor
// ensures it by destroying the registered and retired deliveries before any member goes away.
std::unique_ptr<ClientDelivery> OvNfcService::makeDelivery(
        std::shared_ptr<IOvNfcClientCallback> callback) {
    ClientDelivery::Limits limits;
    limits.maxQueued = options_.maxQueuedCalls;
    limits.timeout = options_.deliveryTimeout;
    return std::make_unique<ClientDelivery>(
            std::move(callback), limits,
            [this](NfcEvent event, const ndk::OwnedAStatus& status) { onEventSent(event, status); },
            [this](ClientDelivery* delivery, const std::string& reason) {
                onClientDropped(delivery, reason);
            });
}

// The caller holds mutex_. Without a client the events are discarded, not saved; a client that
// registers later is told the current state by registerCallback instead.
void OvNfcService::notifyClientLocked(std::vector<NfcEvent> events, NfcStatus status) {
    if (events.empty() || !registration_) return;
    // The ticket is not waited for: the command is done whatever the client makes of it.
    registration_->delivery->postEvents(std::move(events), status);
}

ndk::OwnedAStatus OvNfcService::halNfcCtl(int32_t command, const std::vector<uint8_t>& payload,
                                          std::vector<uint8_t>* result) {
    const char* name = controlCommandName(command);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before any check, so refused and unknown commands appear in the statistics too.
        ++callCounts_["halNfcCtl"];
    }
    // The name lookup doubles as the test for a known command, so the switch below needs no
    // default case.
    if (name == nullptr) {
        return exception(EX_UNSUPPORTED_OPERATION,
                         "unknown control command " + std::to_string(command));
    }
    // One limit for all commands: 4096 bytes pass, 4097 are refused.
    if (payload.size() > kMaxPayload) {
        return exception(EX_ILLEGAL_ARGUMENT, "payload of " + std::to_string(payload.size()) +
                                                      " bytes exceeds " +
                                                      std::to_string(kMaxPayload));
    }
    // Collected locally and moved to *result only at the end, so a failing command leaves the
    // caller's result untouched.
    std::vector<uint8_t> answer;
    std::vector<NfcEvent> events;
    switch (command) {
        case kCommandEcho:
            answer = payload;
            break;
        case kCommandGetFirmware:
            if (!payload.empty()) {
                return exception(EX_ILLEGAL_ARGUMENT, "GET_FIRMWARE takes no payload");
            }
            answer.assign(std::begin(kFirmwareVersion), std::end(kFirmwareVersion));
            break;
        case kCommandSetPowerMode: {
            // The size is tested first, so payload[0] is not read from an empty vector.
            if (payload.size() != 1 || payload[0] > kPowerActive) {
                return exception(EX_ILLEGAL_ARGUMENT,
                                 "SET_POWER_MODE takes one byte: 0 off, 1 idle, 2 active");
            }
            const uint8_t to = payload[0];
            // Reading the old mode, storing the new one and queueing the events share one lock
            // hold, so two concurrent mode changes cannot both start from the same old mode.
            std::lock_guard<std::mutex> lock(mutex_);
            const uint8_t from = powerMode_;
            answer.push_back(from);
            powerMode_ = to;
            // The tests run in the order a client should hear the steps. Off to active queues
            // OPEN_COMPLETE, then DISCOVERY_STARTED; idle to active queues only DISCOVERY_STARTED;
            // active to off queues only CLOSE_COMPLETE; an unchanged mode queues nothing.
            if (from == kPowerOff && to != kPowerOff) events.push_back(NfcEvent::OPEN_COMPLETE);
            if (from != kPowerActive && to == kPowerActive) {
                events.push_back(NfcEvent::DISCOVERY_STARTED);
            }
            if (from == kPowerActive && to == kPowerIdle) {
                events.push_back(NfcEvent::DISCOVERY_STOPPED);
            }
            if (from != kPowerOff && to == kPowerOff) {
                events.push_back(NfcEvent::CLOSE_COMPLETE);
                rfField_ = false;
            }
            // Queued with the change itself, so the client hears changes in their order.
            notifyClientLocked(std::move(events), NfcStatus::OK);
            break;
        }
        case kCommandRfField: {
            if (payload.size() != 1 || payload[0] > 1) {
                return exception(EX_ILLEGAL_ARGUMENT, "RF_FIELD takes one byte: 0 off, 1 on");
            }
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked under the same lock as the change, so the controller cannot be switched off
            // between the test and the assignment.
            if (powerMode_ == kPowerOff) {
                return exception(EX_ILLEGAL_STATE, "RF_FIELD: the controller is off");
            }
            rfField_ = payload[0] == 1;
            // The event follows the command, not a change of state: sending 1 twice queues
            // RF_FIELD_ON twice.
            notifyClientLocked({rfField_ ? NfcEvent::RF_FIELD_ON : NfcEvent::RF_FIELD_OFF},
                               NfcStatus::OK);
            break;
        }
        case kCommandInjectError:
            if (payload.size() > 1) {
                return exception(EX_ILLEGAL_ARGUMENT,
                                 "INJECT_ERROR takes nothing or one NCI status byte");
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Only the event is produced; powerMode_ and rfField_ stay as they are. Without a
                // client the command still succeeds and the event is discarded.
                notifyClientLocked(
                        {NfcEvent::CONTROLLER_ERROR},
                        payload.empty() ? NfcStatus::FAILED : static_cast<NfcStatus>(payload[0]));
                break;
            }
        case kCommandSendToClient:
        case kCommandFetchSystemProp: {
            // Called with no lock held, because it blocks until the client has answered or been
            // dropped.
            ndk::OwnedAStatus status = runClientCommand(command, payload, &answer);
            if (!isOk(status)) return status;
            break;
        }
    }
    // Reached only by commands that succeeded; failures return earlier and leave no line here.
    log(std::string("halNfcCtl ") + name + " (" + std::to_string(payload.size()) + " bytes in, " +
        std::to_string(answer.size()) + " out)");
    *result = std::move(answer);
    return ok();
}

ndk::OwnedAStatus OvNfcService::runClientCommand(int32_t command,
                                                 const std::vector<uint8_t>& payload,
                                                 std::vector<uint8_t>* result) {
    std::shared_ptr<ClientDelivery::Ticket> ticket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!registration_) {
            return exception(EX_ILLEGAL_STATE, std::string(controlCommandName(command)) +
                                                       " needs a registered client");
        }
        ticket = command == kCommandSendToClient ? registration_->delivery->postData(payload)
                                                 : registration_->delivery->postFetch(payload);
    }
    ClientDelivery::Result delivered = ClientDelivery::wait(ticket);
    if (!delivered.taken) {
        return serviceError(kErrorClientFailed,
                            std::string(controlCommandName(command)) +
                                    ": client failed: it was dropped before taking the call");
    }
    ndk::OwnedAStatus status = std::move(delivered.status);
    if (isOk(status)) {
        if (command == kCommandFetchSystemProp) *result = std::move(delivered.answer);
        return status;
    }
    // Named as nfcctl and the sample client name outcomes: "client answered
    // EX_SERVICE_SPECIFIC 1: no such property", "the call to the client failed:
    // STATUS_DEAD_OBJECT (-32)".
    const std::string reason =
            AStatus_getExceptionCode(status.rawHandle()) == EX_TRANSACTION_FAILED
                    ? "the call to the client failed: " +
                              statusCodeName(AStatus_getStatus(status.rawHandle()))
                    : "client answered " + describeStatus(status.rawHandle());
    return serviceError(kErrorClientFailed,
                        std::string(controlCommandName(command)) + ": client failed: " + reason);
}

ndk::OwnedAStatus OvNfcService::registerCallback(
        const std::shared_ptr<IOvNfcClientCallback>& callback) {
    if (!callback) return exception(EX_ILLEGAL_ARGUMENT, "null callback");
    ndk::SpAIBinder binder = callback->asBinder();
    const ClientInfo client{AIBinder_getCallingPid(), AIBinder_getCallingUid()};
    std::shared_ptr<ClientDelivery::Ticket> first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++callCounts_["registerCallback"];
        if (registration_ && registration_->binder.rawHandle() != binder.rawHandle()) {
            return exception(EX_ILLEGAL_STATE, "a client is already registered (pid " +
                                                       std::to_string(registration_->client.pid) +
                                                       ")");
        }
        if (!registration_) {
            // Counted by the process that registered them, so that one process that keeps
            // getting stuck is refused while others still register.
            const size_t stuck = stuckCallsLocked(client.pid);
            if (stuck >= kMaxStuckCallsPerClient) {
                return exception(EX_ILLEGAL_STATE,
                                 "pid " + std::to_string(client.pid) + " holds " +
                                         std::to_string(stuck) +
                                         " calls of the service that never returned (at most " +
                                         std::to_string(kMaxStuckCallsPerClient) +
                                         " per process); it may register again once they return");
            }
            Registration registration;
            registration.callback = callback;
            registration.binder = binder;
            registration.client = client;
            registration.cookie = addCookie(ref<OvNfcService>());
            // A callback in this very process has no death to watch for; the platform
            // refuses the link and the registration lives until it is unregistered.
            const binder_status_t linked =
                    AIBinder_linkToDeath(binder.rawHandle(), deathRecipient_,
                                         reinterpret_cast<void*>(registration.cookie));
            if (linked == STATUS_DEAD_OBJECT) {
                removeCookie(registration.cookie);
                return exception(EX_ILLEGAL_STATE, "the callback's process is already gone");
            }
            registration.linked = linked == STATUS_OK;
            registration.delivery = makeDelivery(callback);
            registration_ = std::move(registration);
        }
        // Queued with the state read, so that no later change's event comes before it.
        first = registration_->delivery->postEvents(
                {powerMode_ != kPowerOff ? NfcEvent::OPEN_COMPLETE : NfcEvent::CLOSE_COMPLETE},
                NfcStatus::OK);
    }
    log("client pid " + std::to_string(client.pid) + " registered its callback");
    if (!ClientDelivery::wait(first).taken) {
        return exception(EX_ILLEGAL_STATE,
                         "the callback did not take the controller's state; the client was "
                         "dropped");
    }
    return ok();
}

ndk::OwnedAStatus OvNfcService::unregisterCallback() {
    const pid_t caller = AIBinder_getCallingPid();
    std::unique_ptr<ClientDelivery> delivery;
    ClientInfo client;
    ndk::SpAIBinder binder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++callCounts_["unregisterCallback"];
        if (!registration_) return exception(EX_ILLEGAL_STATE, "no callback is registered");
        if (registration_->client.pid != caller) {
            return exception(EX_ILLEGAL_STATE, "the callback was registered by pid " +
                                                       std::to_string(registration_->client.pid));
        }
        client = registration_->client;
        binder = registration_->binder;
        delivery = endRegistrationLocked();
    }
    // What was queued before still reaches the client, in order, before the answer. On the
    // sending thread (unregistering from a callback) the rest goes out after this call.
    const bool nested = delivery->onSendingThread();
    if (!delivery->closeAndDrain() && !nested) {
        // Dropped before it took everything: its call in progress may never return.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            countStuckLocked(*delivery, client.pid);
        }
        abandon(std::move(delivery), client, binder, true);
    }
    delivery.reset();
    log("client pid " + std::to_string(caller) + " unregistered");
    return ok();
}

// Read-only keys are readable like any other. For a missing key *value is left unchanged.
ndk::OwnedAStatus OvNfcService::getVendorProp(const std::string& key, std::string* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++callCounts_["getVendorProp"];
    auto it = properties_.find(key);
    if (it == properties_.end()) {
        return serviceError(kErrorNoSuchProperty, "no property \"" + key + "\"");
    }
    *value = it->second;
    return ok();
}

ndk::OwnedAStatus OvNfcService::setVendorProp(const std::string& key, const std::string& value,
                                              bool* stored) {
    // Key and value are checked before the lock is taken, so malformed requests are not counted in
    // the statistics.
    if (!validKey(key)) {
        return exception(EX_ILLEGAL_ARGUMENT,
                         "property keys are 1 to " + std::to_string(kMaxKeyLength) +
                                 " characters of letters, digits, '.', '_' and '-'");
    }
    if (value.size() > kMaxValueLength) {
        return exception(EX_ILLEGAL_ARGUMENT, "property values are at most " +
                                                      std::to_string(kMaxValueLength) + " bytes");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++callCounts_["setVendorProp"];
        // A read-only key is not an error: the call succeeds with *stored false. This holds for
        // any "ro." key, present or not, and even when the table is full.
        if (readOnlyKey(key)) {
            *stored = false;
            return ok();
        }
        auto it = properties_.find(key);
        // The limit applies to new keys only; with 64 properties stored, an existing one can still
        // be changed.
        if (it == properties_.end() && properties_.size() >= kMaxProperties) {
            return exception(EX_ILLEGAL_STATE,
                             "the property table is full (" + std::to_string(kMaxProperties) + ")");
        }
        properties_[key] = value;
    }
    *stored = true;
    return ok();
}

ndk::OwnedAStatus OvNfcService::getNfcChipCapability(const std::string& query,
                                                     std::string* answer) {
    {
        // The lock covers only the counter; the capability table itself does not change.
        std::lock_guard<std::mutex> lock(mutex_);
        ++callCounts_["getNfcChipCapability"];
    }
    auto it = capabilities().find(query);
    if (it == capabilities().end()) {
        return serviceError(kErrorNoSuchCapability, "no capability \"" + query + "\"");
    }
    *answer = it->second;
    return ok();
}

// Hands out shared ownership, so the callback object stays valid for the caller even if the
// registration ends right afterwards.
std::shared_ptr<OvNfcService::IOvNfcClientCallback> OvNfcService::registeredCallback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registration_ ? registration_->callback : nullptr;
}

std::optional<OvNfcService::ClientInfo> OvNfcService::registeredClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!registration_) return std::nullopt;
    return registration_->client;
}

uint64_t OvNfcService::clientDeaths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientDeaths_;
}

// The count is a running total, not a number of further deaths: after two deaths, waiting for 2
// returns true at once. Drops notify the same condition variable, so the predicate is tested again
// on each wakeup.
bool OvNfcService::waitForClientDeaths(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return clientsChanged_.wait_for(lock, timeout, [&] { return clientDeaths_ >= count; });
}

uint64_t OvNfcService::clientDrops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientDrops_;
}

bool OvNfcService::waitForClientDrops(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return clientsChanged_.wait_for(lock, timeout, [&] { return clientDrops_ >= count; });
}

size_t OvNfcService::stuckCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(
            stuck_.begin(), stuck_.end(), [](const StuckCall& c) { return !c.threads.expired(); }));
}

bool OvNfcService::waitForStuckCalls(size_t count, std::chrono::milliseconds timeout) const {
    // A thread's end is not announced: looked at again every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stuckCalls() <= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Builds the whole dump as text. Unknown section names are reported first and clear *known, but
// the known ones are still printed: "state" with "foo" gives a complaint about foo, then the
// state.
std::string OvNfcService::dumpText(const std::vector<std::string>& sections, bool* known) const {
    static const char* const kSections[] = {"state", "client", "props", "caps", "stats"};
    auto wanted = [&](const char* section) {
        // No names at all selects every section.
        if (sections.empty()) return true;
        for (const std::string& s : sections) {
            if (s == section) return true;
        }
        return false;
    };
    *known = true;
    std::ostringstream out;
    for (const std::string& s : sections) {
        bool found = false;
        // Because s is a std::string, this compares the characters and not the pointers.
        for (const char* k : kSections) found = found || s == k;
        if (!found) {
            out << "unknown dump section \"" << s
                << "\" (sections: state, client, props, caps, stats)\n";
            *known = false;
        }
    }
    // Held across all sections, so the dump shows the state at a single moment.
    std::lock_guard<std::mutex> lock(mutex_);
    if (wanted("state")) {
        out << "OvNfcService " << options_.instance << "\n";
        out << "  interface version " << IOvNfc::version << ", hash " << IOvNfc::hash << "\n";
        out << "  firmware " << int(kFirmwareVersion[0]) << "." << int(kFirmwareVersion[1]) << "."
            << int(kFirmwareVersion[2]) << ", power " << powerModeName(powerMode_) << ", RF field "
            << (rfField_ ? "on" : "off") << "\n";
    }
    if (wanted("client")) {
        if (registration_) {
            out << "client: pid " << registration_->client.pid << ", uid "
                << registration_->client.uid << ", death watch "
                << (registration_->linked ? "linked" : "none (same process)") << "\n";
        } else {
            out << "client: none\n";
        }
        out << "  client deaths seen: " << clientDeaths_ << ", clients dropped: " << clientDrops_
            << "\n";
    }
    if (wanted("props")) {
        out << "properties (" << properties_.size() << " of " << kMaxProperties << "):\n";
        for (const auto& [key, value] : properties_) {
            out << "  " << key << " = " << value << (readOnlyKey(key) ? "  (read-only)" : "")
                << "\n";
        }
    }
    if (wanted("caps")) {
        out << "capabilities:\n";
        for (const auto& [query, answer] : capabilities()) {
            out << "  " << query << " = " << answer << "\n";
        }
    }
    if (wanted("stats")) {
        out << "calls:";
        if (callCounts_.empty()) out << " none";
        for (const auto& [method, count] : callCounts_) out << " " << method << "=" << count;
        out << "\n  events sent: " << eventsSent_ << "\n";
    }
    return out.str();
}

// The text is complete and mutex_ released before writing starts, so a slow reader of fd does not
// block the service. A write error takes precedence over an unknown section, which is reported
// only after the text has been written.
binder_status_t OvNfcService::dump(int fd, const char** args, uint32_t numArgs) {
    std::vector<std::string> sections(args, args + numArgs);
    bool known = true;
    const binder_status_t written = writeAll(fd, dumpText(sections, &known));
    if (written != STATUS_OK) return written;
    return known ? STATUS_OK : STATUS_BAD_VALUE;
}

// Reads and changes single properties through getVendorProp and setVendorProp, so shell users meet
// the same checks, limits and counters as binder callers. Results go to out, complaints to err,
// and the returned status tells the kinds of failure apart.
binder_status_t OvNfcService::handleShellCommand(int /*in*/, int out, int err, const char** argv,
                                                 uint32_t argc) {
    static const char kUsage[] =
            "usage:\n"
            "  props list             every property, key = value\n"
            "  props get KEY          one property's value\n"
            "  props set KEY VALUE    change a property (not the read-only \"ro.\" ones)\n"
            "  help                   this text\n";
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "-h" || args[0] == "--help") {
        // Asking for help is a success and prints to out; giving no command is an error, so the
        // same text goes to err.
        writeAll(args.empty() ? err : out, kUsage);
        return args.empty() ? STATUS_BAD_VALUE : STATUS_OK;
    }
    // A bare "props" also ends here, which guarantees that args[1] exists below.
    if (args[0] != "props" || args.size() < 2) {
        writeAll(err, "unknown command \"" + args[0] + "\"\n" + kUsage);
        return STATUS_BAD_VALUE;
    }
    const std::string& verb = args[1];
    if (verb == "list" && args.size() == 2) {
        std::ostringstream text;
        {
            // The list is copied to text under the lock and written after its release, so a
            // blocked pipe cannot hold up the service.
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [key, value] : properties_) text << key << " = " << value << "\n";
        }
        return writeAll(out, text.str());
    }
    // Each verb requires an exact argument count; "props get" without a key falls through to the
    // usage message at the end.
    if (verb == "get" && args.size() == 3) {
        std::string value;
        ndk::OwnedAStatus status = getVendorProp(args[2], &value);
        if (!isOk(status)) {
            writeAll(err, std::string(AStatus_getMessage(status.rawHandle())) + "\n");
            return STATUS_NAME_NOT_FOUND;
        }
        return writeAll(out, value + "\n");
    }
    if (verb == "set" && args.size() == 4) {
        bool stored = false;
        ndk::OwnedAStatus status = setVendorProp(args[2], args[3], &stored);
        if (!isOk(status)) {
            writeAll(err, std::string(AStatus_getMessage(status.rawHandle())) + "\n");
            return STATUS_BAD_VALUE;
        }
        // A successful status with stored false means a read-only key, which gets its own message
        // and status here.
        if (!stored) {
            writeAll(err, "\"" + args[2] + "\" is read-only\n");
            return STATUS_PERMISSION_DENIED;
        }
        return writeAll(out, args[2] + " = " + args[3] + "\n");
    }
    writeAll(err, "bad arguments for \"props " + verb + "\"\n" + kUsage);
    return STATUS_BAD_VALUE;
}

}  // namespace orvek::nfc_sample
