# tallyman.exe's resources, compiled by the toolchain's windres (CMake's RC
# language): the manifest (packaging/windows/tallyman.manifest.in) and the
# version resource (tallyman.rc.in), the version taken from project(), the
# licence's name and holder from LICENSE, so that none of them can differ
# from what --version says.
enable_language(RC)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "^([^\n]+) License\n\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE: no \"<name> License\" line followed by a \"Copyright (c) ...\" line")
endif()
set(TALLY_LICENSE_NAME "${CMAKE_MATCH_1} License")
set(TALLY_COPYRIGHT_HOLDER "${CMAKE_MATCH_2}")

# Four numbers for Windows: major, minor, patch and 0.
set(TALLY_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(TALLY_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TALLY_RC_ARCHITECTURE amd64)
else()
  set(TALLY_RC_ARCHITECTURE x86)
endif()

set(resources ${CMAKE_BINARY_DIR}/packaging/windows)
set(TALLY_RC_MANIFEST ${resources}/tallyman.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tallyman.manifest.in ${TALLY_RC_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tallyman.rc.in ${resources}/tallyman.rc @ONLY)
target_sources(tallyman PRIVATE ${resources}/tallyman.rc)
set_source_files_properties(${resources}/tallyman.rc PROPERTIES OBJECT_DEPENDS ${TALLY_RC_MANIFEST})
