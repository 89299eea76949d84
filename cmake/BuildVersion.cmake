# Writes the header that holds the version every program prints, run at each build (see
# CMakeLists.txt): the project's version, and in a git checkout what `git describe` says of
# it, so that a build between two releases tells which commit it is. A source tree without
# git (a release tarball) gives the project's version alone.
#
# Input: SOURCE_DIR, PROJECT_VERSION, OUTPUT (the header), GIT (git's path, may be empty).
set(version "${PROJECT_VERSION}")
if(GIT)
    # Only the source tree's own repository counts, not one it was unpacked inside.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top ERROR_QUIET RESULT_VARIABLE topStatus
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(topStatus EQUAL 0)
        get_filename_component(top "${top}" REALPATH)
        get_filename_component(source "${SOURCE_DIR}" REALPATH)
    endif()
    if(topStatus EQUAL 0 AND top STREQUAL source)
        execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                                --match "v[0-9]*"
                        OUTPUT_VARIABLE described ERROR_QUIET RESULT_VARIABLE describeStatus
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(describeStatus EQUAL 0 AND described MATCHES "^v[0-9]")
            # A release tag: "v0.1.0" or "v0.1.0-3-g1a2b3c4".
            string(SUBSTRING "${described}" 1 -1 version)
        elseif(describeStatus EQUAL 0 AND NOT described STREQUAL "")
            # No release tag yet: the commit alone, "1a2b3c4" or "1a2b3c4-dirty".
            set(version "${PROJECT_VERSION}-g${described}")
        endif()
    endif()
endif()

set(text "#pragma once\n\n// Written by cmake/BuildVersion.cmake at each build; do not edit.\n")
string(APPEND text "#define VANTREL_BUILD_VERSION \"${version}\"\n")
# Written only when it changes, so that a build without a new commit compiles nothing again.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
