// Registration of each benchmark family; main() registers them all, in table order.
#pragma once

#include <cstdint>

namespace benchmark {
class State;
}

namespace orvek_bench {

void registerRawInProcessFloors();
void registerLibraryInProcess();
void registerCachedMetaQueries();
void registerCrossProcess();
void registerSocketFloors();

// The poll ceiling of this run's spinning rows, in microseconds: this program's
// BINDER_HOST_SPIN_US, or the platform's default. main() reads it before any benchmark.
uint32_t spinCeilingOfThisRun();

// busy_poll.h's floorCpus() of this program's affinity, as main() found it before any
// benchmark pinned a thread.
struct FloorCpus;
const FloorCpus& floorCpusOfThisRun();

// The pinned rows and the busy-poll floors pin the benchmark's thread for their run to
// floorCpusOfThisRun().client, from their Setup, and give it its affinity back from their
// Teardown. Benchmark threads only, one at a time.
void pinBenchThread();
void unpinBenchThread(const benchmark::State&);

}  // namespace orvek_bench
