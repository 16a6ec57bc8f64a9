# Linux on 32-bit ARM hard-float (Cortex-A17), with Debian's cross compiler
# g++-arm-linux-gnueabihf. Target programs run under qemu-arm with the
# cross sysroot as its library prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ZEL_TARGET_TRIPLE arm-linux-gnueabihf)
set(ZEL_TARGET_SYSROOT /usr/${ZEL_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${ZEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_TARGET_TRIPLE}-g++)

set(ZEL_TARGET_CPU_FLAGS "-mcpu=cortex-a17 -mfpu=neon-vfpv4 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${ZEL_TARGET_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZEL_TARGET_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH ${ZEL_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu has no Cortex-A17 model; the Cortex-A15 has the same instruction set
# (ARMv7-A, VFPv4, NEON, integer divide) and refuses anything newer.
find_program(ZEL_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(ZEL_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_QEMU_ARM} -cpu cortex-a15 -L ${ZEL_TARGET_SYSROOT})
endif()
