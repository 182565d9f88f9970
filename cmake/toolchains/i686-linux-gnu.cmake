# SPDX-License-Identifier: MIT
# Cross build for i686 Linux with Debian's g++-i686-linux-gnu.
set(BMPSCALE_CROSS_PROCESSOR i686)
set(BMPSCALE_CROSS_TRIPLET i686-linux-gnu)
set(BMPSCALE_CROSS_QEMU i386)
# Linked statically: under qemu-i386 7.2 a dynamically linked program's
# fork() never returns in the child, and the tests start the tool by fork.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
