/*
 * Maps NFC events and statuses to their enumerator names through one switch each. The two differ
 * in what they do with a value that has no name: an event comes out in decimal, a status in hex
 * with at least two digits.
 */
#include "NfcText.h"

namespace orvek::nfc_sample {

using aidl::vendor::orvek::hardware::nfc::NfcEvent;
using aidl::vendor::orvek::hardware::nfc::NfcStatus;

std::string eventName(NfcEvent event) {
    // There is no default case, so a compiler that checks switches over enums can point out an
    // enumerator left out here. Values with no enumerator drop past the switch.
    switch (event) {
        case NfcEvent::OPEN_COMPLETE:
            return "OPEN_COMPLETE";
        case NfcEvent::CLOSE_COMPLETE:
            return "CLOSE_COMPLETE";
        case NfcEvent::POST_INIT_COMPLETE:
            return "POST_INIT_COMPLETE";
        case NfcEvent::DISCOVERY_STARTED:
            return "DISCOVERY_STARTED";
        case NfcEvent::DISCOVERY_STOPPED:
            return "DISCOVERY_STOPPED";
        case NfcEvent::RF_FIELD_ON:
            return "RF_FIELD_ON";
        case NfcEvent::RF_FIELD_OFF:
            return "RF_FIELD_OFF";
        case NfcEvent::HCI_NETWORK_RESET:
            return "HCI_NETWORK_RESET";
        case NfcEvent::FIRMWARE_DOWNLOAD_COMPLETE:
            return "FIRMWARE_DOWNLOAD_COMPLETE";
        case NfcEvent::CONTROLLER_ERROR:
            return "CONTROLLER_ERROR";
    }
    // A newer service may send events this client does not know.
    return std::to_string(static_cast<int32_t>(event));
}

std::string statusName(NfcStatus status) {
    switch (status) {
        case NfcStatus::OK:
            return "OK";
        case NfcStatus::REJECTED:
            return "REJECTED";
        case NfcStatus::RF_FRAME_CORRUPTED:
            return "RF_FRAME_CORRUPTED";
        case NfcStatus::FAILED:
            return "FAILED";
        case NfcStatus::NOT_INITIALIZED:
            return "NOT_INITIALIZED";
        case NfcStatus::SYNTAX_ERROR:
            return "SYNTAX_ERROR";
        case NfcStatus::SEMANTIC_ERROR:
            return "SEMANTIC_ERROR";
        case NfcStatus::INVALID_PARAM:
            return "INVALID_PARAM";
        case NfcStatus::MESSAGE_SIZE_EXCEEDED:
            return "MESSAGE_SIZE_EXCEEDED";
        case NfcStatus::RF_TRANSMISSION_ERROR:
            return "RF_TRANSMISSION_ERROR";
        case NfcStatus::RF_PROTOCOL_ERROR:
            return "RF_PROTOCOL_ERROR";
        case NfcStatus::RF_TIMEOUT_ERROR:
            return "RF_TIMEOUT_ERROR";
    }
    // Controllers have proprietary codes; they reach the client unchanged.
    return "0x" + [&] {
        static const char kDigits[] = "0123456789abcdef";
        // Unsigned, so that the shifts below bring in zeros: a status of -1 gives 0xffffffff.
        const auto v = static_cast<uint32_t>(status);
        std::string hex;
        // Goes through the eight hex digits from the highest to the lowest.
        for (int shift = 28; shift >= 0; shift -= 4) {
            // Leading zeros are skipped until a first digit is written, after which zeros count:
            // 0x1a0 skips shifts 28 to 12 and then writes 1, a and 0. The last digit is written in
            // any case, so that zero does not give an empty text.
            if (!hex.empty() || ((v >> shift) & 0xf) != 0 || shift == 0) {
                hex += kDigits[(v >> shift) & 0xf];
            }
        }
        // Pads a lone digit, so 5 reads 0x05; longer values keep their length, as 0x1a0 does.
        return hex.size() == 1 ? "0" + hex : hex;
    }();
}

}  // namespace orvek::nfc_sample
