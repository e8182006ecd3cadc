# Compares the names that the Windows DLL LIBRARY exports (objdump's export name table)
# with the list in EXPECTED, one name a line.
cmake_minimum_required(VERSION 3.25)
find_program(OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*)" table "${out}")
# Each row "\t[   3] name" becomes "name;" (brackets would confuse CMake's lists).
string(REGEX REPLACE "[ \t]+\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" actual "${CMAKE_MATCH_1}")
list(REMOVE_ITEM actual "")
include(${CMAKE_CURRENT_LIST_DIR}/../compare_exports.cmake)
