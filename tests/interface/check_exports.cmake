# Compares the functions a shared library exports with two checked-in lists:
# the specified functions and the extension functions of its configuration.
# Every listed function must be exported and nothing else may be.
# Usage: cmake -DLIBRARY=<file> -DSPECIFIED=<list> -DEXTENSIONS=<list> -P check_exports.cmake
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

file(STRINGS ${SPECIFIED} specified)
file(STRINGS ${EXTENSIONS} extension_lines)
set(extensions "")
foreach(line IN LISTS extension_lines)
  if(NOT line STREQUAL "")
    list(APPEND extensions ${line})
  endif()
endforeach()

set(both ${specified} ${extensions})
list(LENGTH both listed)
set(unique ${both})
list(REMOVE_DUPLICATES unique)
list(LENGTH unique unique_count)
if(NOT listed EQUAL unique_count)
  message(FATAL_ERROR "a function is listed twice in ${SPECIFIED} and ${EXTENSIONS}")
endif()

set(missing_specified ${specified})
list(REMOVE_ITEM missing_specified ${exported})
set(missing_extensions ${extensions})
list(REMOVE_ITEM missing_extensions ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${specified} ${extensions})
if(missing_specified OR missing_extensions OR extra)
  message(FATAL_ERROR "exports of ${LIBRARY} differ from the lists\n"
                      "  missing specified: ${missing_specified}\n"
                      "  missing extensions: ${missing_extensions}\n"
                      "  extra: ${extra}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported functions match ${SPECIFIED} and ${EXTENSIONS}")
