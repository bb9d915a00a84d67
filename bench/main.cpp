/*
 * Runs one named single-process measurement when the command line asks for it, returning its exit
 * status; any other command line goes to Google Benchmark.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "reply_memory.h"
#include "worst_case_memory.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kestrin::bench::kWorstCaseArgument) == 0) {
    return kestrin::bench::run_batch_memory_worst_case();
  }
  // Needs exactly two words after the flag; with only one, the command line falls through to
  // Google Benchmark, which reports the unrecognized arguments and exits 1.
  if (argc == 4 && std::strcmp(argv[1], kestrin::bench::kReplyReadingArgument) == 0) {
    return kestrin::bench::run_reply_reading(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], kestrin::bench::kReplyBatchArgument) == 0) {
    return kestrin::bench::run_reply_batch(argv[2], argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
