# SPDX-License-Identifier: MIT
# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu.
set(BMPSCALE_CROSS_PROCESSOR s390x)
set(BMPSCALE_CROSS_TRIPLET s390x-linux-gnu)
set(BMPSCALE_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
