// Arbitrary requests to BnOvNfc through a remote view, against SimpleNfc: the input picks
// the code, the flags and the parcel (stub_requests.h). The registered callback (from the
// start a client's view; the input may register its own binder, its view, a binder of
// another interface, a dead one or none) is called back by halNfcCtl. After each input every object
// made for it is gone and no descriptor is left open.
#include <binder_host/testing.h>

#include "binder.h"
#include "fuzz_input.h"
#include "stub_requests.h"

namespace {

using namespace orvek_fuzz;

StubTarget gTarget;
std::shared_ptr<SimpleNfc> gService;
LiveCounts gBaseline;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gService = ndk::SharedRefBase::newShared<SimpleNfc>();
    auto callback = ndk::SharedRefBase::newShared<SimpleCallback>();
    // Held for the whole run, like the binders of a long-lived client.
    static ndk::SpAIBinder service = gService->asBinder();
    static ndk::SpAIBinder callbackBinder = callback->asBinder();
    static ndk::SpAIBinder callbackView(ABinderHost_makeRemote(callbackBinder.rawHandle()));
    static ndk::SpAIBinder serviceView(ABinderHost_makeRemote(service.rawHandle()));
    static ndk::SpAIBinder other(
            AIBinder_new(AIBinder_Class_define("fuzz.IOther", nullptr, nullptr, nullptr), nullptr));
    static ndk::SpAIBinder dead(ABinderHost_makeRemote(other.rawHandle()));
    ABinderHost_killRemote(dead.rawHandle());

    // The class a proxy would have given the view, so requests carry the interface token.
    require(AIBinder_associateClass(serviceView.rawHandle(),
                                    AIBinder_getClass(service.rawHandle())),
            "the view carries the stub's interface");
    gTarget.view = serviceView.rawHandle();
    constexpr transaction_code_t kFirst = FIRST_CALL_TRANSACTION;
    gTarget.methods = {
            {kFirst + 0, Result::kBytes},   // halNfcCtl
            {kFirst + 1, Result::kNone},    // registerCallback
            {kFirst + 2, Result::kNone},    // unregisterCallback
            {kFirst + 3, Result::kString},  // getVendorProp
            {kFirst + 4, Result::kBool},    // setVendorProp
            {kFirst + 5, Result::kString},  // getNfcChipCapability
            {16777214, Result::kString},    // interface hash
            {16777215, Result::kInt32},     // interface version
            {binder_host::kPingTransaction, Result::kPlatform},
            {binder_host::kInterfaceTransaction, Result::kPlatform},
            {binder_host::kDumpTransaction, Result::kPlatform},
            {kFirst + 6, Result::kPlatform},  // unknown
    };
    gTarget.binders = {callbackBinder.rawHandle(), callbackView.rawHandle(), service.rawHandle(),
                       other.rawHandle(), dead.rawHandle()};
    // A client registered from the start, reached through its view, so that halNfcCtl's
    // calls back run through the callback's stub too.
    gService->setInitialCallback(IOvNfcClientCallback::fromBinder(callbackView));
    gBaseline = LiveCounts::now();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int lowestFree = lowestFreeDescriptor();
    sendRequest(gTarget, data, size);
    gService->reset();
    require(LiveCounts::now() == gBaseline, "every object made for the input is gone");
    require(lowestFreeDescriptor() == lowestFree, "no descriptor leaks");
    return 0;
}
