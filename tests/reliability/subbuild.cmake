# Configures and builds a tree of its own (a test fixture of the main tree).
#   cmake -DSOURCE=... -DBINARY=... -DGENERATOR=... -DJOBS=N
#         [-DFLAGS="compiler flags"] [-DKIND=address|thread] [-DTARGET=name,name]
#         [-DCXX=compiler] [-DROOT=project root] [-DSKIP=group,group] [-DSKIP_TARGETS=name,name] -P subbuild.cmake
# With KIND the source is the project itself, configured as a sanitizer tree.
cmake_minimum_required(VERSION 3.25)
string(TIMESTAMP start "%s")
set(args -DCMAKE_BUILD_TYPE=Release)
# Sanitizer trees build without optimisation: the instrumented vector kernels
# take minutes per translation unit to optimise, and -O0 hides nothing from the
# sanitizers.
if(KIND)
  list(APPEND args -DZEL_RELIABILITY_TREE=${KIND} -DZEL_CROSS_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF -DZEL_WERROR=OFF
       "-DCMAKE_CXX_FLAGS_RELEASE=-O0 -DNDEBUG")
endif()
if(DEFINED SKIP)
  list(APPEND args "-DZEL_TREE_SKIP_GROUPS=${SKIP}")
endif()
if(DEFINED SKIP_TARGETS)
  list(APPEND args "-DZEL_TREE_SKIP_TARGETS=${SKIP_TARGETS}")
endif()
if(DEFINED FLAGS)
  list(APPEND args "-DCMAKE_CXX_FLAGS=${FLAGS}")
endif()
if(CXX)
  list(APPEND args -DCMAKE_CXX_COMPILER=${CXX})
endif()
if(ROOT)
  list(APPEND args -DZEL_ROOT=${ROOT})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} ${args}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(build_args)
if(TARGET)
  string(REPLACE "," ";" targets "${TARGET}")
  set(build_args --target ${targets})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j ${JOBS} ${build_args}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message("${out}")
  message(FATAL_ERROR "building ${BINARY} failed")
endif()
string(TIMESTAMP end "%s")
math(EXPR seconds "${end} - ${start}")
message("configured and built ${BINARY} in ${seconds} s")
