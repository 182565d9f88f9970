# SPDX-License-Identifier: MIT
# What every cross build with one of Debian's cross compilers shares. The
# toolchain file of a target sets BMPSCALE_CROSS_PROCESSOR, the GNU triplet
# BMPSCALE_CROSS_TRIPLET (the compilers' prefix and the C library's root)
# and BMPSCALE_CROSS_QEMU (qemu-user's name for the processor), then
# includes this; the tests run under qemu-user, found on the PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${BMPSCALE_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${BMPSCALE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BMPSCALE_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${BMPSCALE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs (and the tool the tests start) run under the emulator, with
# the cross C library's files as its root.
find_program(BMPSCALE_QEMU NAMES qemu-${BMPSCALE_CROSS_QEMU}-static qemu-${BMPSCALE_CROSS_QEMU})
if(BMPSCALE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BMPSCALE_QEMU} -L /usr/${BMPSCALE_CROSS_TRIPLET})
endif()
