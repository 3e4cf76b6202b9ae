// BnOvNfcClientCallback: the base of an NFC client's callback object.
#pragma once

#include <cstdint>
#include <string>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/export.h>

namespace aidl::vendor::orvek::hardware::nfc {

// Owns nothing beyond its ndk::BnCInterface base (the object's binder, held weakly): it
// makes the binder that carries calls to the object and answers the version and hash
// from the library's constants. The client derives from it, supplies the three interface
// methods and makes its object with ndk::SharedRefBase::newShared. Calls arrive on
// whatever threads the platform serves transactions on, several at once, so the
// implementation guards its own state.
class ORVEK_NFC_EXPORT BnOvNfcClientCallback : public ndk::BnCInterface<IOvNfcClientCallback> {
public:
    BnOvNfcClientCallback();
    ~BnOvNfcClientCallback() override;

    // IOvNfcClientCallback
    // Remote callers get the same answers from the transaction handler, whatever an
    // implementation overrides here.
    ndk::OwnedAStatus getInterfaceVersion(int32_t* out) override;
    ndk::OwnedAStatus getInterfaceHash(std::string* out) override;

protected:
    // ndk::BnCInterface<IOvNfcClientCallback>
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::orvek::hardware::nfc
