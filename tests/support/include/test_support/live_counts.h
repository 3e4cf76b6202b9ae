// Live counts: a snapshot of the objects the host platform counts and a bounded wait for
// the counts to settle. Without GoogleTest, for the fuzz targets too; the tests' fixture
// is in live_count_test.h.
//
// Header-only, so that it brings no copy of the platform: the program links the one it
// checks (binder_ndk, or binder_host_internal for the internal seams), never both.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <binder_host/testing.h>

namespace orvek_test {

inline constexpr std::array<const char*, 4> kLiveTypes = {"AIBinder", "AIBinder_Weak", "AParcel",
                                                          "AStatus"};

// The live counts of every type in kLiveTypes at one moment. A value: any thread may take
// one; copies are independent.
class LiveCounts {
public:
    static LiveCounts now() {
        LiveCounts counts;
        for (size_t i = 0; i < kLiveTypes.size(); ++i) {
            counts.counts_[i] = ABinderHost_liveCount(kLiveTypes[i]);
        }
        return counts;
    }

    int64_t of(const char* type) const { return counts_[indexOf(type)]; }
    // For objects a test leaves alive on purpose (a published service, say).
    void add(const char* type, int64_t count) { counts_[indexOf(type)] += count; }

    std::string describe() const {
        std::string text;
        for (size_t i = 0; i < kLiveTypes.size(); ++i) {
            if (!text.empty()) text += ", ";
            text += std::string(kLiveTypes[i]) + " " + std::to_string(counts_[i]);
        }
        return text;
    }

    bool operator==(const LiveCounts& other) const { return counts_ == other.counts_; }
    bool operator!=(const LiveCounts& other) const { return !(*this == other); }

private:
    static size_t indexOf(const char* type) {
        for (size_t i = 0; i < kLiveTypes.size(); ++i) {
            if (std::strcmp(kLiveTypes[i], type) == 0) return i;
        }
        std::fprintf(stderr, "FATAL: the platform counts no \"%s\" objects\n", type);
        std::abort();
    }

    std::array<int64_t, kLiveTypes.size()> counts_{};
};

inline void PrintTo(const LiveCounts& counts, std::ostream* out) { *out << counts.describe(); }

// Waits until the live counts equal `expected`, at most `patience`; the counts last seen.
// Objects of another process's making are released a little after a call returns, when
// the transport tears down what it held for them, and nothing signals the release of a
// platform object, so this one wait polls.
inline LiveCounts waitForLiveCounts(const LiveCounts& expected,
                                    std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    LiveCounts counts = LiveCounts::now();
    while (counts != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        counts = LiveCounts::now();
    }
    return counts;
}

}  // namespace orvek_test
