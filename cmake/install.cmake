# SPDX-License-Identifier: MIT
# Installation: the tool, its manual page, the library with its public
# headers, a CMake package (find_package(bmpscale): targets bmpscale::bmpscale
# and bmpscale::tool) and a pkg-config file. Packaged as a Debian package and
# a .tar.gz by CPack.
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
set(BMPSCALE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bmpscale)

install(TARGETS bmpscale_cli EXPORT bmpscaleTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BMPSCALE_DEBIAN_DIR}/bmpscale.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS bmpscale
  EXPORT bmpscaleTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Only the interface headers; the engine's own headers stay in the source tree.
install(DIRECTORY
    ${PROJECT_SOURCE_DIR}/include/bmpscale
    ${BMPSCALE_GENERATED_INCLUDE_DIR}/bmpscale
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT bmpscaleTargets
  NAMESPACE bmpscale::
  DESTINATION ${BMPSCALE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/bmpscaleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/bmpscaleConfig.cmake
  INSTALL_DESTINATION ${BMPSCALE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bmpscaleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/bmpscaleConfig.cmake
    ${PROJECT_BINARY_DIR}/bmpscaleConfigVersion.cmake
  DESTINATION ${BMPSCALE_CMAKE_DIR})

# The .pc file finds the prefix from its own location, so an installed tree
# can be moved (or installed with cmake --install --prefix).
file(RELATIVE_PATH BMPSCALE_PC_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" BMPSCALE_PC_PREFIX "\${pcfiledir}/${BMPSCALE_PC_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(BMPSCALE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(BMPSCALE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/bmpscale.pc.in ${PROJECT_BINARY_DIR}/bmpscale.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bmpscale.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${BMPSCALE_DEBIAN_DIR}/copyright ${BMPSCALE_DEBIAN_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB / cpack -G TGZ in the build directory. For a Debian package
# configure with -DCMAKE_INSTALL_PREFIX=/usr (multiarch library directory)
# and usually -DBUILD_SHARED_LIBS=ON; dpkg-shlibdeps (dpkg-dev) works out
# the dependencies.
set(CPACK_PACKAGE_NAME bmpscale)
set(CPACK_PACKAGE_VENDOR "the bmpscale authors")
set(CPACK_PACKAGE_CONTACT "${BMPSCALE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "bit-exact rescaling of 24-bit BMP images with fourteen kernels")
# Debian wants the long description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "\
bmpscale rescales an uncompressed 24-bit BMP image to a requested width and
height with one of fourteen reconstruction kernels (nearest, average,
bilinear, five Mitchell-Netravali cubics, Lanczos of radius 1 to 5,
Gaussian); every output byte is defined exactly. The package holds the
command-line tool, its manual page and the C++ library with its headers,
CMake package and pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger for the shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack's postinst and postrm call ldconfig themselves; the trigger is what
# Debian's policy asks for.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${BMPSCALE_DEBIAN_DIR}/triggers)
include(CPack)
