# Windows x86-64 with Debian's MinGW-w64 cross compiler (g++-mingw-w64-x86-64).
# The -win32 thread variant is preferred: the -posix one pulls in
# libwinpthread-1.dll unless everything is linked statically (the plug-in
# target links with -static either way). Target programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ZEL_TARGET_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ZEL_TARGET_TRIPLE}-gcc-win32 ${ZEL_TARGET_TRIPLE}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEL_TARGET_TRIPLE}-g++-win32 ${ZEL_TARGET_TRIPLE}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${ZEL_TARGET_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs the 64-bit loader as /usr/lib/wine/wine64 behind a `wine`
# wrapper; either runs 64-bit programs. Tests set WINEPREFIX and WINEDEBUG.
find_program(ZEL_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(ZEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_WINE})
endif()
