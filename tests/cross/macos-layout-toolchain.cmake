# Generates (not builds) the macOS configuration on a machine without the Apple
# SDK: clang targets x86_64 macOS, and try-compiles stop at static libraries,
# so nothing needs to be linked. Used only to check the bundle's layout.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos10.13)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_OSX_ARCHITECTURES x86_64)
