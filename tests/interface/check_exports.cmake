# Compares the functions a shared library exports with two checked-in lists:
# the core functions and the extension functions of its configuration.
# Every listed function must be exported and nothing else may be.
# Usage: cmake -DLIBRARY=<file> -DCORE=<list> -DEXTENSIONS=<list> -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  # Text symbols only: data and the linker's own markers are not functions.
  if(line MATCHES "^[0-9a-f]+ [TtWi] ([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)

file(STRINGS ${CORE} core)
file(STRINGS ${EXTENSIONS} extension_lines)
set(extensions "")
foreach(line IN LISTS extension_lines)
  if(NOT line STREQUAL "")
    list(APPEND extensions ${line})
  endif()
endforeach()

set(both ${core} ${extensions})
list(LENGTH both listed)
set(unique ${both})
list(REMOVE_DUPLICATES unique)
list(LENGTH unique unique_count)
if(NOT listed EQUAL unique_count)
  message(FATAL_ERROR "a function is listed twice in ${CORE} and ${EXTENSIONS}")
endif()

set(missing_core ${core})
list(REMOVE_ITEM missing_core ${exported})
set(missing_extensions ${extensions})
list(REMOVE_ITEM missing_extensions ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${core} ${extensions})
if(missing_core OR missing_extensions OR extra)
  message(FATAL_ERROR "exports of ${LIBRARY} differ from the lists\n"
                      "  missing core: ${missing_core}\n"
                      "  missing extensions: ${missing_extensions}\n"
                      "  extra: ${extra}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported functions match ${CORE} and ${EXTENSIONS}")
