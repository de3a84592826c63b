# Checks a built Windows program or DLL without running it, from what
# objdump -p reports: its PE format, its exports, the types of its
# resources, and that it imports nothing but Windows system DLLs (the
# binaries are linked statically: nothing from the MinGW runtime ships).
# What a run under Wine does not show (the imports of a shipped file, the
# resources a package relies on) is checked here, for both widths.
#
#   cmake -DOBJDUMP=objdump -DFILE=path -DFORMAT=PE32|PE32+ [-DEXPORTS=a;b]
#         [-DRESOURCES=type;...] -P check-pe.cmake
#
# A resource type is a number (16 VERSIONINFO, 24 manifest) or a name
# (TYPELIB).
cmake_minimum_required(VERSION 3.25)

foreach(required OBJDUMP FILE FORMAT)
  if(NOT ${required})
    message(FATAL_ERROR "check-pe: -D${required}=... is required")
  endif()
endforeach()
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "check-pe: ${FILE} was not built")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump ERROR_VARIABLE error
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "check-pe: ${OBJDUMP} -p ${FILE} failed: ${error}")
endif()
get_filename_component(name "${FILE}" NAME)
set(problems "")

string(REGEX MATCH "Magic[ \t]+[0-9a-fA-F]+[ \t]+\\((PE32\\+?)\\)" magic "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL FORMAT)
  string(APPEND problems "\n  format ${CMAKE_MATCH_1}, expected ${FORMAT}")
endif()

foreach(export IN LISTS EXPORTS)
  if(NOT dump MATCHES "\\[ *[0-9]+\\] ${export}\n")
    string(APPEND problems "\n  no export ${export}")
  endif()
endforeach()

# Resource types are the entries of the directory's first level.
string(REGEX MATCHALL "\n[0-9a-f]+   Entry: [^\n]*" types "${dump}")
foreach(type IN LISTS RESOURCES)
  if(type MATCHES "^[0-9]+$")
    math(EXPR id "${type}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" id "${id}")
    string(LENGTH "${id}" length)
    while(length LESS 6)
      string(PREPEND id "0")
      math(EXPR length "${length} + 1")
    endwhile()
    set(pattern "Entry: ID: 0x${id},")
  else()
    set(pattern "Entry: name: [^\n]*: ${type},")
  endif()
  set(found FALSE)
  foreach(entry IN LISTS types)
    if(entry MATCHES "${pattern}")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    string(APPEND problems "\n  no resource of type ${type}")
  endif()
endforeach()

set(system advapi32 comctl32 comdlg32 gdi32 kernel32 msvcrt ole32 oleaut32 shell32 user32 version)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "DLL Name: (.+)\\.[dD][lL][lL]$" "\\1" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system)
    string(REGEX REPLACE "^DLL Name: " "" import "${import}")
    string(APPEND problems "\n  imports ${import}, which Windows does not ship")
  endif()
endforeach()
if(NOT imports)
  string(APPEND problems "\n  no imports found")
endif()

if(problems)
  message(FATAL_ERROR "check-pe: ${name}:${problems}")
endif()
message(STATUS "check-pe: ${name} is ${FORMAT} with what it must carry")
