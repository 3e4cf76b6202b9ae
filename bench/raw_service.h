// The floors' service side: binder classes written with the platform C calls alone, no
// library class, answering the same transactions with the same bytes as the library's
// handlers (same descriptors, so the interface token is the same too).
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvek_bench {

constexpr const char* kNfcDescriptor = "vendor.orvek.hardware.nfc.IOvNfc";
constexpr const char* kCallbackDescriptor = "vendor.orvek.hardware.nfc.IOvNfcClientCallback";
constexpr transaction_code_t kHalNfcCtl = 1;
constexpr transaction_code_t kGetVendorProp = 4;
constexpr transaction_code_t kSendEvent = 2;

// Defined once per process and kept for its life, as every binder class is.
const AIBinder_Class* rawNfcClass();
const AIBinder_Class* rawCallbackClass();

// The value the bench services answer getVendorProp with.
extern const char* const kVendorPropValue;

// The service's work of getVendorProp, the same in the library's stub and in the raw
// handler: `*answer` (empty) is assigned kVendorPropValue. One function for both, so that
// neither side gets a cheaper copy from knowing the value's length at compile time.
void fillVendorProp(std::string* answer);

// Allocators for AParcel_readByteArray / AParcel_readString into a std::vector or
// std::string that the caller reuses between calls.
bool vectorAllocator(void* vector, int32_t length, int8_t** buffer);
bool stringAllocator(void* string, int32_t length, char** buffer);

// The floors' client side: one whole transaction each, prepared, written, sent, its reply
// read, with nothing kept between calls. True when the reply held an OK status and the
// result. `binder` must be associated with the matching raw class.
bool rawHalNfcCtl(AIBinder* binder, int32_t value, const std::vector<uint8_t>& in,
                  std::vector<uint8_t>* out);
bool rawGetVendorProp(AIBinder* binder, const std::string& key, std::string* value);
bool rawSendEvent(AIBinder* binder, int32_t event, int32_t status);

}  // namespace orvek_bench
