# Read by CTest before it runs the tests of a sanitizer build (TEST_INCLUDE_FILES),
# so that `ctest --test-dir build-asan` and `ctest --preset asan` run alike.
# Options already in the environment win, so one run can add its own.
#   ASan: leaks are errors too; abort so a report cannot pass for a clean exit.
#   UBSan: every finding stops the program (the code is also built with
#   -fno-sanitize-recover=all), with a stack trace.
#   LSan: the justified suppressions for libraries outside this project.
if(NOT DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1")
endif()
if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
endif()
if(NOT DEFINED ENV{LSAN_OPTIONS})
  set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
endif()
