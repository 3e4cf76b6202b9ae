// The instance the sample service publishes under unless told otherwise, and the one the
// sample client, nfcctl and the tests look up by default.
#pragma once

namespace orvek::nfc_sample {

inline constexpr const char kDefaultInstance[] = "vendor.orvek.hardware.nfc.IOvNfc/default";

}  // namespace orvek::nfc_sample
