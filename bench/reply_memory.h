// The cost of reading hostile replies, each run in a process of its own so that its peak RSS
// is its own: `kestrin_bench --reply-reading CASE` reads one reply and prints its figures,
// `kestrin_bench --reply-batch FAULT` runs a batch against the stand-in answering every job with
// that fault.
#pragma once

namespace kestrin::bench {

inline constexpr const char* kReplyReadingArgument = "--reply-reading";
inline constexpr const char* kReplyBatchArgument = "--reply-batch";

// Reads one reply of the named case ("empty_objects", "members", "long_strings", "one_string",
// "colliding_one_object", "colliding_spread", "colliding_values", "plain_spread") and prints
// "case=C bytes=B values=V rss_growth_kib=K seconds=S outcome=O"; returns the exit status.
// With caps "off" the shape caps are lifted.
int run_reply_reading(const char* name, const char* caps);

// Runs kMaxBatchJobs small files at the default jobs and budget, 3 attempts each, against
// the stand-in answering every upload with `fault` ("many_values", "many_members") of 30 MB,
// and prints "peak_rss_kib=N seconds=S cpu_seconds=C uploads=U outcome=O"; with caps "off"
// the shape caps are lifted (the reading as it was before they existed).
int run_reply_batch(const char* fault, const char* caps);

}  // namespace kestrin::bench
