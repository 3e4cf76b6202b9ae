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

#include "ControlCommands.h"

namespace orvek::nfc_sample {

// Owns the property table, the chip state and the one client registration. Every method
// may be called from any binder thread at once; state is guarded by mutex_, and calls into
// the client are made without holding it, so a client may call back into the service from
// its callbacks.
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

    struct ClientInfo {
        pid_t pid = 0;
        uid_t uid = 0;
    };

    struct Options {
        std::string instance = "vendor.orvek.hardware.nfc.IOvNfc/default";
        // One line per thing worth telling an operator (a client registered or died, a
        // command ran). Called on binder threads, never with the service's lock held.
        std::function<void(const std::string&)> log;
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

private:
    struct Registration {
        std::shared_ptr<IOvNfcClientCallback> callback;
        ndk::SpAIBinder binder;
        ClientInfo client;
        uintptr_t cookie = 0;  // key of this registration in the death-cookie table
        bool linked = false;
    };

    static void onBinderDied(void* cookie);
    void onClientDied(uintptr_t cookie);
    void endRegistrationLocked();
    // Sends the events in order to the registered client, if any; stops at the first it
    // does not take.
    void notifyClient(const std::vector<aidl::vendor::orvek::hardware::nfc::NfcEvent>& events,
                      aidl::vendor::orvek::hardware::nfc::NfcStatus status);
    ndk::OwnedAStatus runClientCommand(int32_t command, const std::vector<uint8_t>& payload,
                                       std::vector<uint8_t>* result);
    void log(const std::string& line) const;
    std::string dumpText(const std::vector<std::string>& sections, bool* known) const;

    const Options options_;
    AIBinder_DeathRecipient* const deathRecipient_;

    mutable std::mutex mutex_;
    mutable std::condition_variable deathsChanged_;
    std::map<std::string, std::string> properties_;  // guarded by mutex_
    std::optional<Registration> registration_;       // guarded by mutex_
    uint8_t powerMode_ = kPowerIdle;                 // guarded by mutex_
    bool rfField_ = false;                           // guarded by mutex_
    uint64_t clientDeaths_ = 0;                      // guarded by mutex_
    uint64_t eventsSent_ = 0;                        // guarded by mutex_
    std::map<std::string, uint64_t> callCounts_;     // guarded by mutex_
};

}  // namespace orvek::nfc_sample
