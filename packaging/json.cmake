# JSON written through CMake's own parser: json_string quotes any text, with
# every character that JSON requires escaped, and string(JSON ... SET) takes
# only valid JSON, so a document built this way is valid whatever its text.

# json_string(TEXT OUT): TEXT as a JSON string, quotes included.
function(json_string text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    foreach(code RANGE 1 31)
        string(ASCII ${code} char)
        if(code EQUAL 8)
            set(escaped "\\b")
        elseif(code EQUAL 9)
            set(escaped "\\t")
        elseif(code EQUAL 10)
            set(escaped "\\n")
        elseif(code EQUAL 12)
            set(escaped "\\f")
        elseif(code EQUAL 13)
            set(escaped "\\r")
        else()
            math(EXPR low "${code} % 16" OUTPUT_FORMAT HEXADECIMAL)
            math(EXPR high "${code} / 16")
            string(REPLACE "0x" "" low "${low}")
            set(escaped "\\u00${high}${low}")
        endif()
        string(REPLACE "${char}" "${escaped}" text "${text}")
    endforeach()
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# json_set(VARIABLE VALUE PATH...): sets the member at PATH of the document in
# VARIABLE to VALUE, which is JSON.
function(json_set variable value)
    string(JSON document SET "${${variable}}" ${ARGN} "${value}")
    set(${variable} "${document}" PARENT_SCOPE)
endfunction()
