# The Windows build's package: one ZIP whose one top folder,
# tallyman-VERSION-win64 (or -win32), holds tallyman.exe, a README for the
# Windows sysop, NIGHTLY.BAT, the guide as text (GUIDE.TXT, for Notepad),
# the licence and the sample board as the DOS board folder it stands for
# (SAMPLE\PCB\TALLY.CFG, PCBOARD.DAT, MAIN\USERS, with SAMPLE\USERS.TXT
# beside; its users file is made by the cross-built mkusers, run under
# Wine as every program built here is).
#   cpack --preset windows (or windows-x86), or cmake --build --preset windows
#   --target package
#
# The text files are kept with LF in git, as every other file here, and
# given CR LF here, when the ZIP is made: Notepad before Windows 10 and
# cmd (a batch file's labels and its last line) want CR LF, and no
# checkout setting (core.autocrlf, a .gitattributes rule) can then change
# what goes into the ZIP. The board's own files (TALLY.CFG, PCBOARD.DAT)
# are installed as they are, CR LF already, as PCBoard writes them.
# win64 for the 64-bit build, win32 for the 32-bit one, side by side.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_PACKAGE_FILE_NAME tallyman-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(windows_text ${CMAKE_BINARY_DIR}/package-text)
foreach(pair
    "packaging/README-windows.txt;README.TXT;."
    "packaging/windows/NIGHTLY.BAT;NIGHTLY.BAT;."
    "docs/guide.md;GUIDE.TXT;."
    "LICENSE;LICENSE.TXT;."
    "examples/users.txt;USERS.TXT;SAMPLE")
  list(GET pair 0 source)
  list(GET pair 1 name)
  list(GET pair 2 destination)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
    message(FATAL_ERROR "${source} is missing: the Windows ZIP holds it as ${destination}/${name}")
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  # README.TXT names the folder the ZIP unpacks to.
  string(REPLACE "@ZIP_FOLDER@" "${CPACK_PACKAGE_FILE_NAME}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${windows_text}/${destination}/${name} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  install(FILES ${windows_text}/${destination}/${name} DESTINATION ${destination})
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tallyman)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# One folder at the top, named as the ZIP: unpacked anywhere, it does not
# scatter its files among the sysop's own.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
