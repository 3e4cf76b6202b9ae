// The library's load-time work and its at-exit releases, seen from a process that opens
// the library with dlopen after arming the host platform's observer or failure injection.
// Each scenario runs in a fresh child process (a death test that exits), so that the
// library is loaded exactly once, under the hooks, and the process's exit can be watched.
//
// This binary does not link the library: it includes none of its headers. It replaces the
// global allocation functions to see when the two hash strings get and give back their
// character storage.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <binder_host/testing.h>
#include <gtest/gtest.h>
#include <test_support/death_tests.h>

namespace {

constexpr const char* kNfcDescriptor = "vendor.orvek.hardware.nfc.IOvNfc";
constexpr const char* kCallbackDescriptor = "vendor.orvek.hardware.nfc.IOvNfcClientCallback";

// ---- every allocation, recorded while armed ----
// All sizes: the storage a 40-digit string gets is 41 bytes with libstdc++ and rounded up
// with libc++.
constexpr int kMaxRecordedAllocations = 4096;
std::atomic<bool> recordAllocations{false};
void* allocations[kMaxRecordedAllocations];
std::atomic<int> allocationCount{0};

// ---- the events of the process's exit, in order ----
const void* watchedStorage[2] = {nullptr, nullptr};  // IOvNfc's, then the callback's
const char* exitEvents[8];
std::atomic<int> exitEventCount{0};

void addExitEvent(const char* event) {
    const int at = exitEventCount.fetch_add(1);
    if (at < 8) exitEvents[at] = event;
}

void* allocate(size_t size) {
    void* storage = std::malloc(size == 0 ? 1 : size);
    if (storage == nullptr) throw std::bad_alloc();
    if (recordAllocations.load()) {
        const int at = allocationCount.fetch_add(1);
        if (at < kMaxRecordedAllocations) allocations[at] = storage;
    }
    return storage;
}

void release(void* storage) {
    // Watched until its first release: the storage may be handed out again afterwards.
    if (storage != nullptr && storage == watchedStorage[0]) {
        watchedStorage[0] = nullptr;
        addExitEvent("destroy IOvNfc::hash");
    }
    if (storage != nullptr && storage == watchedStorage[1]) {
        watchedStorage[1] = nullptr;
        addExitEvent("destroy IOvNfcClientCallback::hash");
    }
    std::free(storage);
}

// The latest allocation of that storage: a block freed while armed may come back at the
// same address, and the storage asked for is still live.
int allocationIndex(const void* storage) {
    for (int i = std::min(allocationCount.load(), kMaxRecordedAllocations) - 1; i >= 0; --i) {
        if (allocations[i] == storage) return i;
    }
    return -1;
}

// ---- the platform calls of the load, in order ----
struct ObservedCall {
    std::string function;
    std::string descriptor;  // for AIBinder_Class_define
    const void* firstArgument;
    int allocationsSoFar;
};
std::vector<ObservedCall>* observed = nullptr;

void observe(const char* function, const void* firstArgument) {
    ObservedCall call{function, "", firstArgument, allocationCount.load()};
    if (call.function == "AIBinder_Class_define") {
        call.descriptor = static_cast<const char*>(firstArgument);
    }
    observed->push_back(call);
}

// ---- the scenarios, run in the child; failures are collected, then reported at once ----
std::string failures;

void check(bool condition, const std::string& what) {
    if (!condition) failures += "  " + what + "\n";
}

void* openLibrary() {
    void* library = dlopen(ORVEK_NFC_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    check(library != nullptr, std::string("the library loads: ") + (library ? "" : dlerror()));
    return library;
}

template <typename Function>
Function probe(const char* name) {
    static void* module = dlopen(ORVEK_NFC_LOAD_PROBE, RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot open the probe: %s\n", dlerror());
        _exit(10);
    }
    void* function = dlsym(module, name);
    if (function == nullptr) {
        std::fprintf(stderr, "no %s in the probe\n", name);
        _exit(10);
    }
    return reinterpret_cast<Function>(function);
}

[[noreturn]] void finish() {
    if (!failures.empty()) {
        std::fprintf(stderr, "failed:\n%s", failures.c_str());
        _exit(1);
    }
    std::fprintf(stderr, "scenario done\n");
    _exit(0);
}

std::vector<std::string> functionsObserved() {
    std::vector<std::string> names;
    for (const ObservedCall& call : *observed) names.push_back(call.function);
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
}

void loadOrderScenario() {
    observed = new std::vector<ObservedCall>;
    ABinderHost_resetCallCounts();
    ABinderHost_setCallObserver(observe);
    recordAllocations = true;
    openLibrary();
    recordAllocations = false;
    ABinderHost_setCallObserver(nullptr);

    const std::vector<std::string> expected = {"AIBinder_Class_define",
                                               "AIBinder_Class_setOnDump",
                                               "AIBinder_Class_setHandleShellCommand",
                                               "AIBinder_Class_define",
                                               "AIBinder_Class_setOnDump",
                                               "AIBinder_Class_setHandleShellCommand"};
    check(functionsObserved() == expected,
          "platform calls at load, in order: " + joined(functionsObserved()));
    if (observed->size() == expected.size()) {
        const ObservedCall& firstDefine = (*observed)[0];
        const ObservedCall& secondDefine = (*observed)[3];
        check(firstDefine.descriptor == kNfcDescriptor, "IOvNfc's class is defined first");
        check(secondDefine.descriptor == kCallbackDescriptor, "the callback's class second");
        // Each class gets its hooks right after its definition: the hooks' first argument
        // is a class, and the two classes differ.
        check((*observed)[1].firstArgument == (*observed)[2].firstArgument &&
                      (*observed)[4].firstArgument == (*observed)[5].firstArgument &&
                      (*observed)[1].firstArgument != (*observed)[4].firstArgument,
              "each class's hooks are set on it");

        const void* nfcHash = nullptr;
        const void* callbackHash = nullptr;
        probe<void (*)(const void**, const void**)>("probeHashStorage")(&nfcHash, &callbackHash);
        const int nfcAt = allocationIndex(nfcHash);
        const int callbackAt = allocationIndex(callbackHash);
        check(callbackAt >= 0 && nfcAt >= 0, "both hashes were built while the library loaded");
        check(callbackAt < nfcAt, "the callback's hash is built before IOvNfc's");
        check(nfcAt < firstDefine.allocationsSoFar,
              "both hashes are built before the first class definition");
    }
    finish();
}

void exitOrderScenario() {
    // Registered before the library loads, so that it runs after all of the library's
    // at-exit work.
    std::atexit([] {
        const std::vector<std::string> expected = {
                "release IOvNfcClientCallback::default_impl", "release IOvNfc::default_impl",
                "destroy IOvNfc::hash", "destroy IOvNfcClientCallback::hash"};
        const int count = exitEventCount.load();
        std::vector<std::string> seen;
        for (int i = 0; i < count && i < 8; ++i) seen.push_back(exitEvents[i]);
        check(seen == expected, "at-exit order: " + joined(seen));
        finish();
    });
    openLibrary();
    probe<void (*)(const void**, const void**)>("probeHashStorage")(&watchedStorage[0],
                                                                    &watchedStorage[1]);
    check(probe<bool (*)(void (*)(const char*))>("probeInstallDefaults")([](const char* which) {
              // The hashes are still whole while the defaults go.
              if (!probe<bool (*)()>("probeHashesIntact")()) addExitEvent("hash destroyed early");
              addExitEvent(std::strcmp(which, "IOvNfc") == 0
                                   ? "release IOvNfc::default_impl"
                                   : "release IOvNfcClientCallback::default_impl");
          }),
          "defaults installed");
    std::exit(0);
}

void failedDefinitionScenario(uint32_t definitionsToSkip) {
    // Registered before the library loads, so that it runs after the library's at-exit
    // work: the release of both defaults is registered even for a refused class.
    std::atexit([] {
        check(exitEventCount.load() == 2,
              "both defaults are released at exit, not " + std::to_string(exitEventCount.load()));
        finish();
    });
    observed = new std::vector<ObservedCall>;
    ABinderHost_resetCallCounts();
    ABinderHost_failCall("AIBinder_Class_define", definitionsToSkip, STATUS_OK);
    ABinderHost_setCallObserver(observe);
    openLibrary();
    ABinderHost_setCallObserver(nullptr);
    ABinderHost_clearFailures();
    const bool nfcFailed = definitionsToSkip == 0;

    check(ABinderHost_callCount("AIBinder_Class_define") == 2, "both classes are asked for");
    check(ABinderHost_callCount("AIBinder_Class_setOnDump") == 1 &&
                  ABinderHost_callCount("AIBinder_Class_setHandleShellCommand") == 1,
          "the refused class gets no hooks, the other its two");
    const std::vector<std::string> expected =
            nfcFailed ? std::vector<std::string>{"AIBinder_Class_define", "AIBinder_Class_define",
                                                 "AIBinder_Class_setOnDump",
                                                 "AIBinder_Class_setHandleShellCommand"}
                      : std::vector<std::string>{
                                "AIBinder_Class_define", "AIBinder_Class_setOnDump",
                                "AIBinder_Class_setHandleShellCommand", "AIBinder_Class_define"};
    check(functionsObserved() == expected,
          "platform calls at load: " + joined(functionsObserved()));

    // The interface without a class: its stubs get no binder and no remote binder is
    // recognised; the other works as ever.
    bool nfcBinder = false, nfcFound = false, callbackBinder = false, callbackFound = false;
    ABinderHost_resetCallCounts();
    probe<void (*)(bool*, bool*, bool*, bool*)>("probeInterfaces")(&nfcBinder, &nfcFound,
                                                                   &callbackBinder, &callbackFound);
    check(nfcBinder == !nfcFailed && nfcFound == !nfcFailed, "IOvNfc's stub and fromBinder");
    check(callbackBinder == nfcFailed && callbackFound == nfcFailed,
          "the callback's stub and fromBinder");
    // Only the working interface's stub made a binder; only its fromBinder asked the
    // platform to associate (the probe's own peers are made with AIBinder_new too).
    check(ABinderHost_nullCallCount("AIBinder_new") == 0, "no binder is made with a null class");
    check(ABinderHost_nullCallCount("AIBinder_associateClass") == 0 &&
                  ABinderHost_callCount("AIBinder_associateClass") == 1,
          "no association with a null class");

    check(probe<bool (*)(void (*)(const char*))>("probeInstallDefaults")(
                  [](const char* which) { addExitEvent(which); }),
          "defaults installed");
    std::exit(0);
}

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, orvek_test::freshProcessDeathTestStyle());
    }
};

TEST_F(LoadTest, HashesThenIOvNfcThenTheCallback) {
    EXPECT_EXIT(loadOrderScenario(), ::testing::ExitedWithCode(0), "scenario done");
}

TEST_F(LoadTest, AtExitTheDefaultsGoInReverseOrderThenTheHashes) {
    EXPECT_EXIT(exitOrderScenario(), ::testing::ExitedWithCode(0), "scenario done");
}

TEST_F(LoadTest, ARefusedIOvNfcClassStillLoads) {
    EXPECT_EXIT(failedDefinitionScenario(0), ::testing::ExitedWithCode(0), "scenario done");
}

TEST_F(LoadTest, ARefusedCallbackClassStillLoads) {
    EXPECT_EXIT(failedDefinitionScenario(1), ::testing::ExitedWithCode(0), "scenario done");
}

}  // namespace

// The allocation functions of the whole process, the library's included.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* storage) noexcept { release(storage); }
void operator delete[](void* storage) noexcept { release(storage); }
void operator delete(void* storage, size_t) noexcept { release(storage); }
void operator delete[](void* storage, size_t) noexcept { release(storage); }
