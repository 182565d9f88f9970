# SPDX-License-Identifier: MIT
# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu; the tests run
# under qemu-user (package qemu-user), found on the PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs (and the tool the tests start) run under the emulator, with
# the cross C library's files as its root.
find_program(BMPSCALE_QEMU NAMES qemu-s390x-static qemu-s390x)
if(BMPSCALE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BMPSCALE_QEMU} -L /usr/s390x-linux-gnu)
endif()
