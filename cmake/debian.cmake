# SPDX-License-Identifier: MIT
# The files Debian's policy asks of a package, made at configure time from
# the sources that own them: the copyright file in the machine-readable
# format from LICENSE, the package changelog from this version's heading in
# CHANGELOG.md, the compressed manual page, and the ldconfig trigger for the
# shared library. Included by install.cmake; an install outside a package
# gets the same documentation files, which do no harm there.

set(BMPSCALE_PACKAGE_MAINTAINER "bmpscale authors <bmpscale@example.org>" CACHE STRING
  "Maintainer of the Debian package, as \"Name <address>\"")
set(BMPSCALE_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)

# copyright: LICENSE's permission text as the Expat licence paragraph, each
# line indented and empty lines written as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^( \\.\n)+" "" license_text "${license_text}")
string(SUBSTRING "${BMPSCALE_RELEASE_DATE}" 0 4 release_year)
file(WRITE ${BMPSCALE_DEBIAN_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: bmpscale

Files: *
Copyright: ${release_year} the bmpscale authors
License: Expat

License: Expat
${license_text}")

# changelog.gz (the name for a native package): one entry for this version,
# dated by its CHANGELOG.md heading in the RFC 2822 form dpkg wants.
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${BMPSCALE_RELEASE_DATE}")
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR month_index "${month} - 1")
list(GET month_names ${month_index} month_name)
# Day of the week by Zeller's congruence (0 = Saturday), January and
# February counted as months 13 and 14 of the year before.
set(z_year ${year})
set(z_month ${month})
if(month LESS 3)
  math(EXPR z_month "${month} + 12")
  math(EXPR z_year "${year} - 1")
endif()
math(EXPR weekday
  "(${day} + (13 * (${z_month} + 1)) / 5 + ${z_year} + ${z_year} / 4 - ${z_year} / 100 + ${z_year} / 400) % 7")
set(weekday_names Sat Sun Mon Tue Wed Thu Fri)
list(GET weekday_names ${weekday} weekday_name)
file(WRITE ${BMPSCALE_DEBIAN_DIR}/changelog
"bmpscale (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; what changed is in CHANGELOG.md beside
    this file.

 -- ${BMPSCALE_PACKAGE_MAINTAINER}  ${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000
")

# Debian ships documentation compressed with gzip -9n (no name, no time
# stamp, so the package is reproducible).
find_program(BMPSCALE_GZIP gzip REQUIRED)
function(bmpscale_gzip source destination)
  execute_process(COMMAND ${BMPSCALE_GZIP} -9nc ${source}
    OUTPUT_FILE ${destination} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
bmpscale_gzip(${BMPSCALE_DEBIAN_DIR}/changelog ${BMPSCALE_DEBIAN_DIR}/changelog.gz)
bmpscale_gzip(${PROJECT_BINARY_DIR}/bmpscale.1 ${BMPSCALE_DEBIAN_DIR}/bmpscale.1.gz)
file(WRITE ${BMPSCALE_DEBIAN_DIR}/triggers "activate-noawait ldconfig\n")
