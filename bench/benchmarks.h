// Registration of each benchmark family; main() registers them all, in table order.
#pragma once

namespace orvek_bench {

void registerRawInProcessFloors();
void registerLibraryInProcess();
void registerCachedMetaQueries();
void registerCrossProcess();
void registerSocketFloors();

}  // namespace orvek_bench
