# Runs one libFuzzer target for a bounded time; called by CTest with
# -DFUZZER -DSEEDS -DDICTIONARY -DCORPUS -DARTIFACTS -DMAX_LEN -DSECONDS.
# The environment variable BIOCOMPAT_FUZZ_SECONDS overrides SECONDS (make fuzz).
if(DEFINED ENV{BIOCOMPAT_FUZZ_SECONDS} AND NOT "$ENV{BIOCOMPAT_FUZZ_SECONDS}" STREQUAL "")
  set(SECONDS "$ENV{BIOCOMPAT_FUZZ_SECONDS}")
endif()
if(NOT SECONDS MATCHES "^[0-9]+$" OR SECONDS EQUAL 0)
  message(FATAL_ERROR "fuzz time must be a positive number of seconds, not '${SECONDS}'")
endif()

get_filename_component(target "${FUZZER}" NAME)
file(MAKE_DIRECTORY "${CORPUS}" "${ARTIFACTS}")
execute_process(
  COMMAND "${FUZZER}"
    -max_total_time=${SECONDS}
    -max_len=${MAX_LEN}
    -timeout=10
    -rss_limit_mb=2048
    -print_final_stats=1
    -dict=${DICTIONARY}
    -artifact_prefix=${ARTIFACTS}/${target}-
    "${CORPUS}" "${SEEDS}"
  RESULT_VARIABLE result)

if(NOT result EQUAL 0)
  message(FATAL_ERROR
    "${target} found a fault (exit status ${result}). The input that did it is in\n"
    "  ${ARTIFACTS}/ (named ${target}-crash-..., -leak-..., -timeout-... or -oom-...)\n"
    "Run it again alone with\n"
    "  ${FUZZER} ${ARTIFACTS}/${target}-crash-<hash>\n"
    "and make it a regression case in the unit tests.")
endif()
message(STATUS "${target}: no finding in ${SECONDS} s")
