# Runs answer-host under Wine with one script and checks its outcome: the
# printed replies byte for byte against an expected transcript, or (for a
# plug-in that is meant to be caught out) a failure with a given message.
#
#   cmake -DEMULATOR=wine -DHOST=answer-host.exe -DLIBRARY=biocompat.dll
#         -DSCRIPT=x.script [-DEXPECTED=x.expected | -DEXPECTED_ERROR=regex]
#         [-DHOST_OPTIONS=option,option] -DOUTPUT=prefix -P run_host.cmake
#
# Expected transcripts are UTF-8 with \x03 standing for the IRC colour byte;
# lines starting with '#' are comments. They are turned into the plug-in's
# Windows-1251 bytes with iconv before the comparison.
cmake_minimum_required(VERSION 3.25)
foreach(variable EMULATOR HOST LIBRARY SCRIPT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_host.cmake needs -D${variable}=...")
  endif()
endforeach()

string(REPLACE "," ";" HOST_OPTIONS "${HOST_OPTIONS}")
execute_process(
  COMMAND ${EMULATOR} ${HOST} --dll ${LIBRARY} ${HOST_OPTIONS} ${SCRIPT}
  OUTPUT_FILE ${OUTPUT}.out
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
message(STATUS "answer-host exited with ${status}: ${errors}")

if(DEFINED EXPECTED_ERROR)
  if(status EQUAL 0)
    message(FATAL_ERROR "answer-host accepted a plug-in it should have caught out")
  endif()
  if(NOT errors MATCHES "${EXPECTED_ERROR}")
    message(FATAL_ERROR "answer-host failed without saying '${EXPECTED_ERROR}'")
  endif()
  return()
endif()

if(NOT status EQUAL 0)
  message(FATAL_ERROR "answer-host failed")
endif()
file(STRINGS ${EXPECTED} lines ENCODING UTF-8)
string(ASCII 3 colour)
set(transcript "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^#")
    string(REPLACE "\\x03" "${colour}" line "${line}")
    string(APPEND transcript "${line}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.expected.utf8 "${transcript}")
execute_process(
  COMMAND iconv -f UTF-8 -t CP1251
  INPUT_FILE ${OUTPUT}.expected.utf8
  OUTPUT_FILE ${OUTPUT}.expected
  RESULT_VARIABLE converted)
if(NOT converted EQUAL 0)
  message(FATAL_ERROR "iconv could not convert ${EXPECTED} to Windows-1251")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}.expected ${OUTPUT}.out
  RESULT_VARIABLE different)
if(different)
  execute_process(COMMAND iconv -f CP1251 -t UTF-8 INPUT_FILE ${OUTPUT}.out OUTPUT_VARIABLE printed)
  string(REPLACE "${colour}" "\\x03" printed "${printed}")
  message(FATAL_ERROR "answer-host printed (in UTF-8, \\x03 for the colour byte):\n${printed}"
    "expected (${EXPECTED}):\n${transcript}"
    "the bytes are in ${OUTPUT}.out and ${OUTPUT}.expected")
endif()
message(STATUS "the replies match ${EXPECTED} byte for byte")
