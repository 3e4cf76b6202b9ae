// Heap allocation counting for the benchmarks and the bench service.
//
// The program that links alloc_count.cpp replaces malloc, calloc, realloc and the aligned
// allocators for the whole process; operator new of the C++ runtime reaches malloc, and
// ndk::SharedRefBase takes its storage from malloc directly, so one count covers both.
// Counting is off until switched on, so that the timed benchmarks pay one relaxed load
// per allocation and nothing else. Any thread may call these functions.
#pragma once

#include <cstdint>
#include <vector>

namespace orvek_bench {

void setAllocCounting(bool on);
// Allocations made by any thread of this process while counting was on.
uint64_t allocCount();

// How a bench service reports its count: for kAllocQueryStart or kAllocQueryStop (see
// bench_config.h) switches counting on or off and puts the count, eight bytes, in `out`;
// false for any other value.
bool answerAllocQuery(int32_t value, std::vector<uint8_t>* out);

}  // namespace orvek_bench
