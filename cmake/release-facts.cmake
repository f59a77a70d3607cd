# Facts about the release that several files carry, each taken from one place:
# AHOJ_SOURCE_DATE_EPOCH and AHOJ_RELEASE_DAY, AHOJ_DESCRIPTION and
# AHOJ_MAINTAINER. The manual page, the change log and the packages are given
# them explicitly.

# The date: the newest entry of the change log (cmake/version.cmake), unless
# SOURCE_DATE_EPOCH is set when configuring. It dates the manual page and every
# file in the packages.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(AHOJ_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    set(AHOJ_SOURCE_DATE_EPOCH "${AHOJ_CHANGELOG_EPOCH}")
endif()
if(NOT AHOJ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be whole seconds, not '${AHOJ_SOURCE_DATE_EPOCH}'")
endif()
execute_process(COMMAND date -u -d "@${AHOJ_SOURCE_DATE_EPOCH}" +%Y-%m-%d
    OUTPUT_VARIABLE AHOJ_RELEASE_DAY OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(AHOJ_MAINTAINER "ahoj maintainers <maintainers@ahoj.invalid>"
    CACHE STRING "Maintainer named in the Debian package, the RPM and the change log")

# The description: the README's first paragraph, also the package's and the
# manual page's.
file(READ "${PROJECT_SOURCE_DIR}/README.md" readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/README.md")
if(NOT readme MATCHES "^# ahoj\n\n([^\n]+(\n[^\n]+)*)\n\n")
    message(FATAL_ERROR "README.md must open with '# ahoj', a blank line and the description")
endif()
string(REPLACE "\n" " " AHOJ_DESCRIPTION "${CMAKE_MATCH_1}")
# The same, in lines of at most 78 bytes, for the manual page's source.
include("${CMAKE_CURRENT_LIST_DIR}/fold.cmake")
ahoj_fold("${AHOJ_DESCRIPTION}" 78 "" AHOJ_DESCRIPTION_LINES)
string(STRIP "${AHOJ_DESCRIPTION_LINES}" AHOJ_DESCRIPTION_LINES)
if(AHOJ_DESCRIPTION_LINES MATCHES "(^|\n)[.']")
    message(FATAL_ERROR "a line of the README's description would start with . or ' in roff")
endif()
