# SPDX-License-Identifier: MIT
# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu; the tests run
# under qemu-user (package qemu-user), found on the PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs (and the tool the tests start) run under the emulator, with
# the cross C library's files as its root.
find_program(BMPSCALE_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(BMPSCALE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BMPSCALE_QEMU} -L /usr/aarch64-linux-gnu)
endif()
