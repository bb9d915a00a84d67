# The batch jobs and their runner, against the stand-in batch service. Also run under
# ThreadSanitizer (the tsan label). The test's file names go through POSIX path strings and
# FIFOs, so it is built for POSIX only.
if(NOT WIN32)
  kestrin_test(batch_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/batch_test.cpp
    LIBS kestrin_rewrite kestrin_test_support
    LABELS tsan)
endif()
