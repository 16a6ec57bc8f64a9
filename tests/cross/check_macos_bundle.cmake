# Generates the project's macOS configuration here (no Apple SDK: nothing is
# compiled or linked) and checks the bundle it describes:
#   Velt Mastering EQ.vst/Contents/Info.plist      package type BNDL, executable name
#   Velt Mastering EQ.vst/Contents/PkgInfo         "BNDL????", 8 bytes
#   Velt Mastering EQ.vst/Contents/MacOS/Velt Mastering EQ   linked as -bundle,
#   x86_64, exporting exactly _VSTPluginMain and _main_macho.
#   cmake -DSOURCE=... -DBINARY=... -P check_macos_bundle.cmake
cmake_minimum_required(VERSION 3.25)
set(name "Velt Mastering EQ")
set(errors "")
macro(fail msg)
  string(APPEND errors "  ${msg}\n")
endmacro()

file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G "Unix Makefiles" --no-warn-unused-cli
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/cross/macos-layout-toolchain.cmake
          -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(contents "${BINARY}/${name}.vst/Contents")
set(bundleFiles "${BINARY}/velt-mastering-eq-bundle")

# Info.plist, as CMake wrote it into the bundle.
set(plist "${contents}/Info.plist")
if(NOT EXISTS "${plist}")
  message(FATAL_ERROR "no ${plist}")
endif()
file(READ "${plist}" info)
foreach(pair IN ITEMS "CFBundlePackageType=BNDL" "CFBundleSignature=????" "CFBundleExecutable=${name}"
                      "CFBundleName=${name}" "CFBundleInfoDictionaryVersion=6.0" "CFBundleIdentifier="
                      "CFBundleVersion=")
  string(REGEX REPLACE "=.*" "" key "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" want "${pair}")
  if(NOT info MATCHES "<key>${key}</key>[ \t\r\n]*<string>([^<]*)</string>")
    fail("Info.plist has no string ${key}")
  elseif(NOT want STREQUAL "" AND NOT CMAKE_MATCH_1 STREQUAL want)
    fail("Info.plist ${key} is \"${CMAKE_MATCH_1}\", expected \"${want}\"")
  elseif(CMAKE_MATCH_1 STREQUAL "")
    fail("Info.plist ${key} is empty")
  endif()
endforeach()
if(NOT info MATCHES "^<[?]xml ")
  fail("Info.plist does not start with an XML declaration")
endif()
string(REGEX MATCHALL "<key>" keys "${info}")
string(REGEX MATCHALL "</key>[ \t\r\n]*<(string|true/|false/)>" values "${info}")
list(LENGTH keys keyCount)
list(LENGTH values valueCount)
if(NOT keyCount EQUAL valueCount)
  fail("Info.plist: ${keyCount} keys but ${valueCount} values")
endif()

# PkgInfo: exactly 8 bytes, copied into Contents/ by the build.
file(READ "${bundleFiles}/PkgInfo" pkginfo HEX)
if(NOT pkginfo STREQUAL "424e444c3f3f3f3f")
  fail("PkgInfo is ${pkginfo}, not BNDL????")
endif()
file(READ "${BINARY}/CMakeFiles/velt-mastering-eq.dir/build.make" rules)
string(FIND "${rules}" "/PkgInfo \"${name}.vst/Contents/./PkgInfo\"" at)
if(at EQUAL -1)
  fail("no build rule copying PkgInfo into Contents/")
endif()

# The exported-symbols list.
file(STRINGS "${bundleFiles}/exported_symbols.txt" symbols)
list(SORT symbols)
if(NOT symbols STREQUAL "_VSTPluginMain;_main_macho")
  fail("exported symbols are [${symbols}]")
endif()

# How the executable is linked and compiled.
file(READ "${BINARY}/CMakeFiles/velt-mastering-eq.dir/link.txt" link)
foreach(piece IN ITEMS " -bundle " "-arch x86_64" "-exported_symbols_list -Xlinker ${bundleFiles}/exported_symbols.txt"
                       "-o \"${name}.vst/Contents/MacOS/${name}\"")
  string(FIND "${link}" "${piece}" at)
  if(at EQUAL -1)
    fail("link command lacks: ${piece}")
  endif()
endforeach()
file(READ "${BINARY}/CMakeFiles/velt-mastering-eq.dir/flags.make" flags)
string(FIND "${flags}" "-fvisibility=hidden" at)
if(at EQUAL -1)
  fail("symbols are not hidden by default")
endif()

if(errors)
  message(FATAL_ERROR "macOS bundle:\n${errors}")
endif()
message("macOS bundle \"${name}.vst\": Info.plist, PkgInfo, exported symbols [${symbols}], -bundle -arch x86_64: ok")
