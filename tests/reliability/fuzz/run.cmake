# Runs one fuzz target for SECONDS on the committed seeds plus a working corpus.
#   cmake -DFUZZER=... -DSEEDS=dir -DDICT=file -DWORK=dir -DSECONDS=N -DMAX_LEN=N -P run.cmake
# Fails on any finding; the input is left beside WORK as WORK-crash-*.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=${MAX_LEN} -timeout=10 -rss_limit_mb=2560
          -dict=${DICT} -print_final_stats=1 -artifact_prefix=${WORK}- ${WORK} ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a fault (exit ${rc}); see the report above")
endif()
