# The Windows build's package: one ZIP with tallyman.exe, its own README
# (naming what the ZIP holds), the guide as text with CR LF line ends
# (GUIDE.TXT, for Notepad), the licence and the sample board as the DOS
# board folder it stands for (examples\PCB\TALLY.CFG, PCBOARD.DAT,
# MAIN\USERS, with users.txt beside;
# its users file is made by the cross-built mkusers, run under Wine as
# every program built here is).
#   cpack --preset windows (or windows-x86), or cmake --build --preset windows
#   --target package
set(windows_text ${CMAKE_BINARY_DIR}/package-text)
foreach(pair "packaging/README-windows.md;README.TXT" "docs/guide.md;GUIDE.TXT" "LICENSE;LICENSE.TXT")
  list(GET pair 0 source)
  list(GET pair 1 name)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${source})
    file(READ ${PROJECT_SOURCE_DIR}/${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${windows_text}/${name} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
    install(FILES ${windows_text}/${name} DESTINATION .)
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tallyman)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# win64 for the 64-bit build, win32 for the 32-bit one, side by side.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_PACKAGE_FILE_NAME tallyman-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
