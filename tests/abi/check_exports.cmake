# Fails unless the library's dynamic symbol table defines Answer and no other
# function or object. Run as: cmake -DLIBRARY=path -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  # Version nodes are absolute symbols (type A); they are no code or data.
  if(line MATCHES "^[0-9a-f]* +([A-Za-z]) +(.+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND exported "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT exported STREQUAL "Answer")
  message(FATAL_ERROR "expected only Answer to be exported, found: ${exported}")
endif()
message(STATUS "exported: ${exported}")
