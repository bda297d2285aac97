# Permissively licensed libraries linked into the program from their static archives where the system
# has them, so that start-up does not map and relocate them (the LGPL ones stay shared). Each name is
# an interface target; without the archives it stands for the shared library through pkg-config.
#
# brv_static_dependency(NAME PKG pkg-config-module ARCHIVES a b ... [DEPS link items ...])
#   ARCHIVES: the archives' base names in link order (libngtcp2.a is "ngtcp2").
#   DEPS: what the archives need after them (with the shared form, pkg-config brings it).
function(brv_static_dependency name)
  cmake_parse_arguments(S "" "PKG" "ARCHIVES;DEPS" ${ARGN})
  pkg_check_modules(_brv_${name} REQUIRED IMPORTED_TARGET GLOBAL ${S_PKG})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(_archives "")
  foreach(_archive IN LISTS S_ARCHIVES)
    find_library(BRV_ARCHIVE_${_archive} NAMES lib${_archive}.a)
    if(NOT BRV_ARCHIVE_${_archive})
      message(STATUS "${name}: lib${_archive}.a not found, linking ${S_PKG} as a shared library")
      target_link_libraries(${name} INTERFACE PkgConfig::_brv_${name})
      return()
    endif()
    list(APPEND _archives ${BRV_ARCHIVE_${_archive}})
  endforeach()
  target_include_directories(${name} INTERFACE ${_brv_${name}_INCLUDE_DIRS})
  target_link_libraries(${name} INTERFACE ${_archives} ${S_DEPS})
endfunction()

# ngtcp2's TLS half calls GnuTLS, which is bound on first use (src/lazy).
brv_static_dependency(brv_dep_ngtcp2 PKG "libngtcp2;libngtcp2_crypto_gnutls" ARCHIVES ngtcp2_crypto_gnutls ngtcp2
                      DEPS brv_lazy_gnutls)
brv_static_dependency(brv_dep_sodium PKG libsodium ARCHIVES sodium DEPS Threads::Threads)
brv_static_dependency(brv_dep_openh264 PKG openh264 ARCHIVES openh264 DEPS Threads::Threads m)
brv_static_dependency(brv_dep_zstd PKG libzstd ARCHIVES zstd DEPS Threads::Threads)
brv_static_dependency(brv_dep_png PKG libpng ARCHIVES png16 z DEPS m)
# ImGui is an archive already; its pkg-config file adds the shared stb and GLFW, which the window
# binds late (src/lazy).
brv_static_dependency(brv_dep_imgui PKG imgui ARCHIVES imgui stb DEPS brv_lazy_glfw)
