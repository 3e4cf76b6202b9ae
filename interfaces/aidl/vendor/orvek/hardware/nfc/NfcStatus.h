// The status that accompanies an NfcEvent in IOvNfcClientCallback::sendEvent.
#pragma once

#include <cstdint>

namespace aidl::vendor::orvek::hardware::nfc {

// The values are the status codes of the NFC Controller Interface (NCI), so that a
// service can hand on the status byte of a controller response or notification as it
// is. Carried as its int32 value; the library names none of these enumerators itself
// and checks no value, so codes outside this list (proprietary controller codes, for
// example) reach the client unchanged.
enum class NfcStatus : int32_t {
    OK = 0x00,
    REJECTED = 0x01,
    RF_FRAME_CORRUPTED = 0x02,
    FAILED = 0x03,
    NOT_INITIALIZED = 0x04,
    SYNTAX_ERROR = 0x05,
    SEMANTIC_ERROR = 0x06,
    INVALID_PARAM = 0x09,
    MESSAGE_SIZE_EXCEEDED = 0x0A,
    RF_TRANSMISSION_ERROR = 0xB0,
    RF_PROTOCOL_ERROR = 0xB1,
    RF_TIMEOUT_ERROR = 0xB2,
};

}  // namespace aidl::vendor::orvek::hardware::nfc
