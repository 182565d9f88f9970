// SPDX-License-Identifier: MIT
// bmpscale: bit-exact rescaling of 24-bit bitmaps with fourteen kernels.
#pragma once

#include <bmpscale/bitmap_file.h>
#include <bmpscale/bitmap_resample.h>
#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>
#include <bmpscale/samplers.h>
#include <bmpscale/version.h>
