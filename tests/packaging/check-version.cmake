# Fails when a changelog's newest entry names another version of the program,
# or another day, than the project's: the version and its day are set in
# CMakeLists.txt (project(... VERSION ...) and KARSVREN_VERSION_DATE), the one
# place that a person edits, and the changelogs follow them. The Debian
# version is the program's version and the package's revision ("1.0.0-1").
#   cmake -DCMAKELISTS=<CMakeLists.txt> [-DMARKDOWN=<CHANGELOG.md>]
#         [-DCHANGELOG=<debian/changelog>] -P check-version.cmake
# A changelog that is not named is not checked. A debian/changelog that is
# named but missing (the release tarball leaves debian/ out) prints a line
# starting "SKIPPED:" with the reason, which the test counts as skipped.
file(STRINGS "${CMAKELISTS}" project_line REGEX "^project\\(karsvren VERSION ")
if(NOT project_line MATCHES "VERSION ([0-9.]+)")
  message(FATAL_ERROR "${CMAKELISTS}: no project(karsvren VERSION ...)")
endif()
set(version "${CMAKE_MATCH_1}")
file(STRINGS "${CMAKELISTS}" date_line REGEX "^set\\(KARSVREN_VERSION_DATE ")
if(NOT date_line MATCHES "KARSVREN_VERSION_DATE ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)")
  message(FATAL_ERROR "${CMAKELISTS}: no set(KARSVREN_VERSION_DATE YYYY-MM-DD)")
endif()
set(year "${CMAKE_MATCH_1}")
set(month "${CMAKE_MATCH_2}")
set(day "${CMAKE_MATCH_3}")
set(date "${year}-${month}-${day}")

if(DEFINED MARKDOWN)
  # The first entry: "## <version> (<YYYY-MM-DD>)".
  file(STRINGS "${MARKDOWN}" entries REGEX "^## ")
  list(GET entries 0 newest)
  if(NOT newest STREQUAL "## ${version} (${date})")
    message(FATAL_ERROR "${MARKDOWN}: the newest entry is \"${newest}\", the project is "
                        "\"## ${version} (${date})\"")
  endif()
  message(STATUS "${MARKDOWN} begins with ${version} of ${date}")
endif()

if(DEFINED CHANGELOG)
  if(NOT EXISTS "${CHANGELOG}")
    message("SKIPPED: no ${CHANGELOG} here: the release tarball leaves debian/ out, "
            "which travels in the Debian source package")
    return()
  endif()
  file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
  if(NOT first MATCHES "^karsvren \\(([0-9]+:)?([^)]+)-([^)-]+)\\) ")
    message(FATAL_ERROR "${CHANGELOG}: no entry of karsvren <version>-<revision> on its first line: ${first}")
  endif()
  if(NOT CMAKE_MATCH_2 STREQUAL version)
    message(FATAL_ERROR "${CHANGELOG} names version ${CMAKE_MATCH_2}, the project is ${version}: "
                        "add a changelog entry for ${version}-1 (dch -v ${version}-1)")
  endif()
  # The entry's trailer: " -- name <address>  Fri, 11 Dec 2026 00:00:00 +0000".
  file(STRINGS "${CHANGELOG}" trailers REGEX "^ -- ")
  list(GET trailers 0 trailer)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  math(EXPR day_number "${day}")
  if(NOT trailer MATCHES ", 0?${day_number} ${month_name} ${year} ")
    message(FATAL_ERROR "${CHANGELOG}: the newest entry is not of ${date}: ${trailer}")
  endif()
  message(STATUS "${CHANGELOG} begins with ${version} of ${date}")
endif()
