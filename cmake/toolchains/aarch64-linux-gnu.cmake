# SPDX-License-Identifier: MIT
# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu.
set(BMPSCALE_CROSS_PROCESSOR aarch64)
set(BMPSCALE_CROSS_TRIPLET aarch64-linux-gnu)
set(BMPSCALE_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
