# SPDX-License-Identifier: MIT
# Cross build for i686 Linux with Debian's g++-i686-linux-gnu; the tests run
# under qemu-user (package qemu-user), found on the PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Linked statically: under qemu-i386 7.2 a dynamically linked program's
# fork() never returns in the child, and the tests start the tool by fork.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Test programs (and the tool the tests start) run under the emulator, with
# the cross C library's files as its root.
find_program(BMPSCALE_QEMU NAMES qemu-i386-static qemu-i386)
if(BMPSCALE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BMPSCALE_QEMU} -L /usr/i686-linux-gnu)
endif()
