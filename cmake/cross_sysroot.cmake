# Shared by the cross toolchain files: headers, libraries and packages only
# from the cross sysroot /usr/<triple> and the extra prefixes named by
# roots_variable (a ;-separated list), never the host's; programs (nasm,
# djpeg for the tests' oracle, generators) still come from the host.
macro(talvirex_cross_sysroot triple roots_variable)
  set(CMAKE_FIND_ROOT_PATH "/usr/${triple}" ${${roots_variable}})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # pkg-config would otherwise report the host's .pc files.
  set(_talvirex_pc_dirs "")
  foreach(_root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND _talvirex_pc_dirs "${_root}/lib/pkgconfig")
  endforeach()
  string(REPLACE ";" ":" _talvirex_pc_dirs "${_talvirex_pc_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${_talvirex_pc_dirs}")
  set(ENV{PKG_CONFIG_PATH} "")
  # try_compile() projects re-read the toolchain file; hand them the same roots.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${roots_variable})
endmacro()
