// The batch memory worst case, run in a process of its own so that its peak RSS is the
// batch's alone: `kestrin_bench --batch-memory-worst-case` runs it and prints its figures.
#pragma once

namespace kestrin::bench {

// The argument that makes kestrin_bench run the worst case instead of the benchmarks.
inline constexpr const char* kWorstCaseArgument = "--batch-memory-worst-case";

// Runs the worst case in this process and prints "peak_rss_kib=N written=W failed=F
// seconds=S" on stdout (and the reason on stderr when it cannot run); returns the exit status.
int run_batch_memory_worst_case();

}  // namespace kestrin::bench
