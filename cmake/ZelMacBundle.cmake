# The macOS plug-in bundle:
#   Velt Mastering EQ.vst/Contents/Info.plist
#   Velt Mastering EQ.vst/Contents/PkgInfo              "BNDL????", 8 bytes
#   Velt Mastering EQ.vst/Contents/MacOS/Velt Mastering EQ   (Mach-O bundle)
# exporting only _VSTPluginMain and _main_macho. Only a macOS toolchain links
# it; zel_macos_bundle_files also runs elsewhere, so that the files can be
# checked on any machine.
include_guard(GLOBAL)

set(ZEL_MACOS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../macos)
set(ZEL_BUNDLE_NAME "Velt Mastering EQ")
set(ZEL_BUNDLE_IDENTIFIER "com.brevanto.velt-mastering-eq")

# Writes Info.plist, PkgInfo and exported_symbols.txt of the bundle into `dir`.
function(zel_macos_bundle_files dir)
  set(ZEL_BUNDLE_EXECUTABLE "${ZEL_BUNDLE_NAME}")
  set(ZEL_BUNDLE_VERSION "${PROJECT_VERSION}")
  configure_file(${ZEL_MACOS_SOURCE_DIR}/Info.plist.in ${dir}/Info.plist @ONLY)
  file(WRITE ${dir}/PkgInfo "BNDL????")
  configure_file(${ZEL_MACOS_SOURCE_DIR}/exported_symbols.txt ${dir}/exported_symbols.txt COPYONLY)
endfunction()

# Turns the MODULE library `target` into the bundle.
function(zel_macos_bundle target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-bundle)
  zel_macos_bundle_files(${dir})
  target_sources(${target} PRIVATE ${dir}/PkgInfo)
  set_source_files_properties(${dir}/PkgInfo PROPERTIES MACOSX_PACKAGE_LOCATION .)
  set_target_properties(${target} PROPERTIES
    BUNDLE TRUE
    BUNDLE_EXTENSION vst
    PREFIX ""
    SUFFIX ""
    OUTPUT_NAME "${ZEL_BUNDLE_NAME}"
    MACOSX_BUNDLE_INFO_PLIST ${dir}/Info.plist)
  target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${dir}/exported_symbols.txt"
                      LINKER:-dead_strip)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${dir}/exported_symbols.txt)
endfunction()
