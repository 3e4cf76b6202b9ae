// The events the vendor NFC service reports to its client through
// IOvNfcClientCallback::sendEvent, each together with an NfcStatus.
#pragma once

#include <cstdint>

namespace aidl::vendor::orvek::hardware::nfc {

// Carried as its int32 value. The library names none of these enumerators itself and
// checks no value: whatever int32 a service sends reaches the client unchanged, so a
// newer service may report events this list does not know yet.
enum class NfcEvent : int32_t {
    // The controller is open: transport up, core reset and core initialisation done.
    OPEN_COMPLETE = 0,
    // The controller is closed and powered down; a new open is needed before any use.
    CLOSE_COMPLETE = 1,
    // The vendor's post-initialisation (configuration, routing tables) has been applied.
    POST_INIT_COMPLETE = 2,
    // Polling and listening have started with the current discovery configuration.
    DISCOVERY_STARTED = 3,
    // Polling and listening have stopped; the controller is idle.
    DISCOVERY_STOPPED = 4,
    // A remote reader's RF field appeared or went away.
    RF_FIELD_ON = 5,
    RF_FIELD_OFF = 6,
    // The host controller network was reset: secure elements must be enumerated again.
    HCI_NETWORK_RESET = 7,
    // New controller firmware has been downloaded; the controller restarts with it.
    FIRMWARE_DOWNLOAD_COMPLETE = 8,
    // The controller stopped answering or reported an unrecoverable error; the client
    // closes and reopens it.
    CONTROLLER_ERROR = 9,
};

}  // namespace aidl::vendor::orvek::hardware::nfc
