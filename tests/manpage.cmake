# cmake -DGROFF=… -DMANDOC=… -DPAGE=… -P manpage.cmake
# Formats the page with all of groff's warnings on, and lints it with mandoc;
# any output is a failure.
execute_process(
    COMMAND "${GROFF}" -man -ww -z "${PAGE}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE}: status ${status}\n${out}${err}")
endif()
execute_process(
    COMMAND "${MANDOC}" -Tlint "${PAGE}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "mandoc -Tlint on ${PAGE}: status ${status}\n${out}${err}")
endif()
