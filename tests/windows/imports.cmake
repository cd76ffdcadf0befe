# The libraries tallyman.exe is linked against: KERNEL32 and the C runtime
# alone. A console process that has loaded USER32 (or SHELL32, GDI32 and
# others that load it) is no longer called for a logoff or a shutdown, and
# the system would end a walk without its journal's end line.
#
#   cmake -DOBJDUMP=objdump -DEXE=tallyman.exe -P imports.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed KERNEL32.DLL MSVCRT.DLL)

execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed (${status}): ${errors}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${EXE}: no imported library found in the output of ${OBJDUMP} -p")
endif()
set(unexpected "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOUPPER "${name}" upper)
  message(STATUS "${EXE} imports ${name}")
  if(NOT upper IN_LIST allowed)
    list(APPEND unexpected "${name}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "${EXE} imports ${unexpected}: only KERNEL32.dll and msvcrt.dll may be linked")
endif()
