// Registration of each benchmark family; main() registers them all, in table order.
#pragma once

#include <cstdint>

namespace orvek_bench {

void registerRawInProcessFloors();
void registerLibraryInProcess();
void registerCachedMetaQueries();
void registerCrossProcess();
void registerSocketFloors();

// The poll ceiling of this run's spinning rows, in microseconds: this program's
// BINDER_HOST_SPIN_US, or the platform's default. main() reads it before any benchmark.
uint32_t spinCeilingOfThisRun();

}  // namespace orvek_bench
