// The benchmarks run under the allocator policy of the application.
#include <benchmark/benchmark.h>

#include "base/allocator.hpp"

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
