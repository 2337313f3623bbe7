# Fails when the newest entry of the Debian changelog names another version
# of the program than the project's: the project's version (CMakeLists.txt)
# is the one that a person edits, and the changelog must follow it. The
# Debian version is the program's version and the package's revision
# ("1.0.0-1").
#   cmake -DVERSION=<project version> -DCHANGELOG=<debian/changelog> -P check-version.cmake
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^karsvren \\(([0-9]+:)?([^)]+)-([^)-]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: no entry of karsvren <version>-<revision> on its first line: ${first}")
endif()
if(NOT CMAKE_MATCH_2 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} names version ${CMAKE_MATCH_2}, the project is ${VERSION}: "
                      "add a changelog entry for ${VERSION}-1 (dch -v ${VERSION}-1)")
endif()
message(STATUS "the Debian changelog names the project's version, ${VERSION}")
