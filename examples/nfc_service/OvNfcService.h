// The sample vendor NFC service: an IOvNfc implementation that keeps its chip state in
// memory.
//
// The chip's power mode stands for the controller's state: off is closed, idle is open
// with discovery stopped, active is discovering. The service starts idle.
//
// Control commands (halNfcCtl), with their payload, their answer and the events the
// registered client gets (NfcEvent, status OK unless said otherwise):
//
//   0x01 ECHO               any payload        the payload unchanged
//   0x02 GET_FIRMWARE       empty              {major, minor, build}
//   0x03 SET_POWER_MODE     {mode}: 0 off,     {previous mode}; one event per step from the
//                           1 idle, 2 active   old state to the new: OPEN_COMPLETE (off to
//                                              on), DISCOVERY_STARTED (to active),
//                                              DISCOVERY_STOPPED (active to idle),
//                                              CLOSE_COMPLETE (to off); none if unchanged
//   0x04 SEND_TO_CLIENT     any payload        empty; the payload goes to the client's
//                                              sendData
//   0x05 FETCH_SYSTEM_PROP  a property name    the client's OvFetchSystemProp answer
//   0x06 RF_FIELD           {on}: 0 or 1       empty; RF_FIELD_ON or RF_FIELD_OFF; refused
//                                              while the controller is off
//   0x07 INJECT_ERROR       empty, or {nci     empty; CONTROLLER_ERROR with that NCI status
//                           status byte}       (FAILED by default), to exercise a client's
//                                              recovery
//
// When a client registers, it hears the controller's state before registerCallback returns:
// OPEN_COMPLETE when it is on, CLOSE_COMPLETE when it is off.
//
// Delivery: events, data packets and property requests reach the client through a queue
// (ClientDelivery), in the order of the state changes and commands that caused them; a
// command's events do not hold up the command. SEND_TO_CLIENT and FETCH_SYSTEM_PROP, whose
// answer is the client's, wait for their own turn in the queue; unregisterCallback returns
// once everything queued before it was taken. A client that does not take a call within
// Options::deliveryTimeout of its queueing, or lets more than Options::maxQueuedCalls wait,
// is dropped as if it had unregistered (logged as "client pid N dropped"); the calls waiting
// for it end as client failures. A dropped client's call still in progress is abandoned, its
// thread never joined; where the platform can (the host's), the client's connection is ended
// so that the call returns. While kMaxStuckCallsPerClient abandoned calls registered by one
// process (its calling pid) have not returned, that process's registerCallback is refused;
// other processes register as before.
//
// Failures: an unknown command is EX_UNSUPPORTED_OPERATION; a payload longer than
// kMaxPayload or of the wrong shape is EX_ILLEGAL_ARGUMENT; a command that needs a client
// while none is registered, or RF_FIELD while off, is EX_ILLEGAL_STATE; a client that fails
// SEND_TO_CLIENT or FETCH_SYSTEM_PROP gives EX_SERVICE_SPECIFIC kErrorClientFailed.
// getVendorProp of an unknown key and getNfcChipCapability of an unknown query give
// EX_SERVICE_SPECIFIC kErrorNoSuchProperty and kErrorNoSuchCapability. setVendorProp
// answers false for a read-only key ("ro." prefix) and changes nothing; a malformed key
// or an oversized value is EX_ILLEGAL_ARGUMENT; a new key when kMaxProperties are stored
// is EX_ILLEGAL_STATE. An event the client fails to take does not undo its command.
//
// Callbacks: one client at a time. registerCallback from a second client while one is
// registered, or of a callback whose process is already gone, is EX_ILLEGAL_STATE; the
// same callback again is accepted. The registration ends with unregisterCallback from the
// registering process (from another, or with none, EX_ILLEGAL_STATE), or when the client's
// process dies (a death recipient on its binder).
//
// Shell command (`nfcctl shell ...`): "props list", "props get KEY", "props set KEY
// VALUE", "help". Dump (`nfcctl dump [SECTION...]`): sections "state", "client",
// "props", "caps", "stats"; no section means all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcEvent.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcStatus.h>
#include <android/binder_ibinder.h>
#include <ndk/binder_auto_utils.h>

#include "ClientDelivery.h"
#include "ControlCommands.h"
#include "Instance.h"

namespace orvek::nfc_sample {

// Owns the property table, the chip state, the one client registration with its delivery
// and the record of abandoned calls. Every method may be called from any binder thread at
// once; state is guarded by mutex_. Calls into the client are made on the delivery's thread
// without holding it, so a client may call back into the service from its callbacks.
// Destruction abandons the delivery without waiting for a call in progress to a client.
class OvNfcService : public aidl::vendor::orvek::hardware::nfc::BnOvNfc {
public:
    using IOvNfcClientCallback = aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;

    enum PowerMode : uint8_t { kPowerOff = 0, kPowerIdle = 1, kPowerActive = 2 };
    // Service-specific error codes.
    enum Error : int32_t {
        kErrorNoSuchProperty = 1,
        kErrorNoSuchCapability = 2,
        kErrorClientFailed = 3,
    };

    static constexpr size_t kMaxPayload = 4096;
    static constexpr size_t kMaxKeyLength = 64;
    static constexpr size_t kMaxValueLength = 256;
    static constexpr size_t kMaxProperties = 64;
    static constexpr uint8_t kFirmwareVersion[3] = {2, 7, 1};
    static constexpr std::chrono::milliseconds kDefaultDeliveryTimeout{5000};
    static constexpr size_t kDefaultMaxQueuedCalls = 256;
    static constexpr size_t kMaxStuckCallsPerClient = 2;

    struct ClientInfo {
        pid_t pid = 0;
        uid_t uid = 0;
    };

    struct Options {
        std::string instance = kDefaultInstance;
        // One line per thing worth telling an operator (a client registered or died, a
        // command ran). Called on binder threads, never with the service's lock held.
        std::function<void(const std::string&)> log;
        // A client must take each call queued for it within this time of its queueing.
        std::chrono::milliseconds deliveryTimeout = kDefaultDeliveryTimeout;
        // Calls that may wait for a client at once; one more drops the client.
        size_t maxQueuedCalls = kDefaultMaxQueuedCalls;
        // Ends a dropped client's connection while its call is in progress, where the
        // platform can, so that the call returns. False keeps it, as where the platform
        // cannot: then only kMaxStuckCallsPerClient bounds what such clients hold.
        bool endStuckClients = true;
    };

    explicit OvNfcService(Options options);
    OvNfcService() : OvNfcService(Options{}) {}
    ~OvNfcService() override;

    // IOvNfc
    ndk::OwnedAStatus halNfcCtl(int32_t command, const std::vector<uint8_t>& payload,
                                std::vector<uint8_t>* result) override;
    ndk::OwnedAStatus registerCallback(
            const std::shared_ptr<IOvNfcClientCallback>& callback) override;
    ndk::OwnedAStatus unregisterCallback() override;
    ndk::OwnedAStatus getVendorProp(const std::string& key, std::string* value) override;
    ndk::OwnedAStatus setVendorProp(const std::string& key, const std::string& value,
                                    bool* stored) override;
    ndk::OwnedAStatus getNfcChipCapability(const std::string& query, std::string* answer) override;

    // ndk::ICInterface
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override;

    // The callback currently registered, or empty.
    std::shared_ptr<IOvNfcClientCallback> registeredCallback() const;
    std::optional<ClientInfo> registeredClient() const;
    // Registrations ended by the client's death since the service started.
    uint64_t clientDeaths() const;
    // Waits until clientDeaths() reaches `count` or the timeout passes; true if reached.
    bool waitForClientDeaths(uint64_t count, std::chrono::milliseconds timeout) const;
    // Registrations ended because the client did not take its calls in time.
    uint64_t clientDrops() const;
    bool waitForClientDrops(uint64_t count, std::chrono::milliseconds timeout) const;
    // Abandoned calls to ended clients that have not returned yet, of every process.
    size_t stuckCalls() const;
    // Waits until stuckCalls() is at most `count` or the timeout passes; true if reached.
    bool waitForStuckCalls(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Registration {
        std::shared_ptr<IOvNfcClientCallback> callback;
        ndk::SpAIBinder binder;
        ClientInfo client;
        uintptr_t cookie = 0;  // key of this registration in the death-cookie table
        bool linked = false;
        std::unique_ptr<ClientDelivery> delivery;
    };

    static void onBinderDied(void* cookie);
    void onClientDied(uintptr_t cookie);
    // An ended delivery whose thread may still be in a call to the client that registered it.
    struct StuckCall {
        pid_t pid = 0;
        std::weak_ptr<const void> threads;  // expires when the delivery's threads end
    };

    // Ends the registration; its delivery, which may still be in a call to the client, is
    // returned to be closed or abandoned (destroyed, never with mutex_ held).
    std::unique_ptr<ClientDelivery> endRegistrationLocked();
    // Records an ended delivery of `pid` as stuck while its threads still run. Called in the
    // locked section that ended the registration when the delivery is abandoned for sure, so
    // that no registration of the same process comes in between uncounted.
    void countStuckLocked(const ClientDelivery& delivery, pid_t pid);
    // Destroys an ended delivery of `client` that countStuckLocked recorded, without mutex_
    // held; with `endConnection`, a call still in progress to the client is made to return
    // where the platform allows.
    void abandon(std::unique_ptr<ClientDelivery> delivery, const ClientInfo& client,
                 const ndk::SpAIBinder& binder, bool endConnection);
    size_t stuckCallsLocked(pid_t pid);
    void onClientDropped(const ClientDelivery* delivery, const std::string& reason);
    void onEventSent(aidl::vendor::orvek::hardware::nfc::NfcEvent event,
                     const ndk::OwnedAStatus& status);
    std::unique_ptr<ClientDelivery> makeDelivery(std::shared_ptr<IOvNfcClientCallback> callback);
    // Queues the events, in order, for the registered client, if any; the rest are skipped
    // once the client refuses one.
    void notifyClientLocked(std::vector<aidl::vendor::orvek::hardware::nfc::NfcEvent> events,
                            aidl::vendor::orvek::hardware::nfc::NfcStatus status);
    ndk::OwnedAStatus runClientCommand(int32_t command, const std::vector<uint8_t>& payload,
                                       std::vector<uint8_t>* result);
    void log(const std::string& line) const;
    std::string dumpText(const std::vector<std::string>& sections, bool* known) const;

    const Options options_;
    AIBinder_DeathRecipient* const deathRecipient_;

    mutable std::mutex mutex_;
    mutable std::condition_variable clientsChanged_;
    std::map<std::string, std::string> properties_;  // guarded by mutex_
    std::optional<Registration> registration_;       // guarded by mutex_
    uint8_t powerMode_ = kPowerIdle;                 // guarded by mutex_
    bool rfField_ = false;                           // guarded by mutex_
    uint64_t clientDeaths_ = 0;                      // guarded by mutex_
    uint64_t clientDrops_ = 0;                       // guarded by mutex_
    std::vector<StuckCall> stuck_;                   // guarded by mutex_
    uint64_t eventsSent_ = 0;                        // guarded by mutex_
    std::map<std::string, uint64_t> callCounts_;     // guarded by mutex_
};

}  // namespace orvek::nfc_sample
