#include <benchmark/benchmark.h>

#include <cstring>

#include "worst_case_memory.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kestrin::bench::kWorstCaseArgument) == 0) {
    return kestrin::bench::run_batch_memory_worst_case();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
