# Configures and builds a cross tree of the project (a test fixture of the
# native tree).
#   cmake -DSOURCE=... -DBINARY=... -DTOOLCHAIN=... -DGENERATOR=... -DJOBS=N
#         -DBUILD_TYPE=... -DWERROR=ON|OFF [-DREFERENCE_DIR=...] -P build_tree.cmake
cmake_minimum_required(VERSION 3.25)
string(TIMESTAMP start "%s")
set(args -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DZEL_WERROR=${WERROR})
if(REFERENCE_DIR)
  list(APPEND args -DZEL_RENDER_REFERENCE_DIR=${REFERENCE_DIR})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} ${args}
  COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j ${JOBS} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
string(TIMESTAMP end "%s")
math(EXPR seconds "${end} - ${start}")
message("configured and built ${BINARY} in ${seconds} s")
