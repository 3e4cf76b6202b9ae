// Arbitrary requests to BnOvNfcClientCallback through a remote view, against
// SimpleCallback: the input picks the code, the flags and the parcel (stub_requests.h).
// After each input every object made for it is gone and no descriptor is left open.
#include <binder_host/testing.h>

#include "binder.h"
#include "fuzz_input.h"
#include "stub_requests.h"

namespace {

using namespace orvek_fuzz;

StubTarget gTarget;
LiveCounts gBaseline;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto callback = ndk::SharedRefBase::newShared<SimpleCallback>();
    auto service = ndk::SharedRefBase::newShared<SimpleNfc>();
    // Held for the whole run, like the binders of a long-lived client.
    static ndk::SpAIBinder callbackBinder = callback->asBinder();
    static ndk::SpAIBinder callbackView(ABinderHost_makeRemote(callbackBinder.rawHandle()));
    static ndk::SpAIBinder serviceBinder = service->asBinder();
    static ndk::SpAIBinder other(
            AIBinder_new(AIBinder_Class_define("fuzz.IOther", nullptr, nullptr, nullptr), nullptr));

    // The class a proxy would have given the view, so requests carry the interface token.
    require(AIBinder_associateClass(callbackView.rawHandle(),
                                    AIBinder_getClass(callbackBinder.rawHandle())),
            "the view carries the stub's interface");
    gTarget.view = callbackView.rawHandle();
    constexpr transaction_code_t kFirst = FIRST_CALL_TRANSACTION;
    gTarget.methods = {
            {kFirst + 0, Result::kNone},   // sendData
            {kFirst + 1, Result::kNone},   // sendEvent
            {kFirst + 2, Result::kBytes},  // OvFetchSystemProp
            {16777214, Result::kString},   // interface hash
            {16777215, Result::kInt32},    // interface version
            {binder_host::kPingTransaction, Result::kPlatform},
            {binder_host::kInterfaceTransaction, Result::kPlatform},
            {binder_host::kDumpTransaction, Result::kPlatform},
            {kFirst + 3, Result::kPlatform},  // unknown
    };
    gTarget.binders = {serviceBinder.rawHandle(), callbackBinder.rawHandle(), other.rawHandle()};
    gBaseline = LiveCounts::now();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int lowestFree = lowestFreeDescriptor();
    sendRequest(gTarget, data, size);
    require(LiveCounts::now() == gBaseline, "every object made for the input is gone");
    require(lowestFreeDescriptor() == lowestFree, "no descriptor leaks");
    return 0;
}
