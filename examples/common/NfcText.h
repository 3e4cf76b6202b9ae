// Names of the NfcEvent and NfcStatus values, for output meant for people.
#pragma once

#include <string>

#include <aidl/vendor/orvek/hardware/nfc/NfcEvent.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcStatus.h>

namespace orvek::nfc_sample {

// The enumerator's name; a value that names none as its number.
std::string eventName(aidl::vendor::orvek::hardware::nfc::NfcEvent event);
std::string statusName(aidl::vendor::orvek::hardware::nfc::NfcStatus status);

}  // namespace orvek::nfc_sample
