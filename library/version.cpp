// SPDX-License-Identifier: MIT
// The library's own record of its version, compiled in so that a program
// linked with a shared library can ask which one it runs with.
#include <bmpscale/version.h>

namespace bmpscale {

const char* LibraryVersion() noexcept { return BMPSCALE_VERSION_STRING; }

}  // namespace bmpscale
