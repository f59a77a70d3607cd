# The version and the date of the release: the newest entry of
# packaging/changelog.in, as python-debian reads it (packaging/make-papers
# changelog-facts), and nowhere else; docs.cmake configures it, which makes a
# change to it configure again. Included before project(), which takes
# the version; gives AHOJ_VERSION and AHOJ_CHANGELOG_EPOCH.
find_program(AHOJ_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(changelog "${CMAKE_CURRENT_LIST_DIR}/../packaging/changelog.in")
execute_process(
    COMMAND "${AHOJ_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/../packaging/make-papers" changelog-facts
            "${changelog}"
    OUTPUT_VARIABLE facts ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT facts MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+);([0-9]+)$")
    if(why MATCHES "No module named 'debian'")
        set(why "python3-debian, which reads it, is not installed (script/bootstrap plain)")
    endif()
    message(FATAL_ERROR "packaging/changelog.in gives no version and date: ${why}")
endif()
set(AHOJ_VERSION "${CMAKE_MATCH_1}")
set(AHOJ_CHANGELOG_EPOCH "${CMAKE_MATCH_2}")
