// BnOvNfc: the base of the vendor NFC service's IOvNfc object.
#pragma once

#include <cstdint>
#include <string>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/export.h>

namespace aidl::vendor::orvek::hardware::nfc {

// Owns nothing beyond its ndk::BnCInterface base (the object's binder, held weakly): it
// makes the binder that carries calls to the object and answers the version and hash
// from the library's constants. The service derives from it, supplies the six interface
// methods and makes its object with ndk::SharedRefBase::newShared. Calls arrive on
// whatever threads the platform serves transactions on, several at once, so the
// implementation guards its own state.
class ORVEK_NFC_EXPORT BnOvNfc : public ndk::BnCInterface<IOvNfc> {
public:
    BnOvNfc();
    ~BnOvNfc() override;

    // IOvNfc
    // Remote callers get the same answers from the transaction handler, whatever an
    // implementation overrides here.
    ndk::OwnedAStatus getInterfaceVersion(int32_t* out) override;
    ndk::OwnedAStatus getInterfaceHash(std::string* out) override;

protected:
    // ndk::BnCInterface<IOvNfc>
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::orvek::hardware::nfc
