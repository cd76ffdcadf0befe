# Read by CPack (CPACK_PROJECT_CONFIG_FILE) for a cross-built program:
# its Depends as the target's libc6 gives them, made from the program
# itself. The program links libstdc++ and libgcc in, so that everything it
# loads is libc6's (libc, libm, the dynamic loader); libc6's symbols
# file gives each symbol the release that brought in its version node,
# so that the newest GLIBC_x.y the program needs is the libc6 it needs.
# Anything else among its libraries stops the package here: nobody has
# said which package holds it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR "no Debian architecture for the cross-built program: no package made")
endif()
if(NOT EXISTS "${CPACK_TALLY_PROGRAM}")
  message(FATAL_ERROR "${CPACK_TALLY_PROGRAM} is not built yet: build before cpack")
endif()
execute_process(COMMAND "${CPACK_TALLY_READELF}" --wide --dynamic --version-info "${CPACK_TALLY_PROGRAM}"
  OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${elf}")
foreach(line IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${line}")
  if(NOT library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux-[a-z0-9-]+\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "${CPACK_TALLY_PROGRAM} needs ${library}, which is not libc6's: no Depends known for it")
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "${CPACK_TALLY_PROGRAM}: readelf shows no libraries it needs")
endif()

string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
set(newest 0)
foreach(version IN LISTS versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(version VERSION_GREATER newest)
    set(newest ${version})
  endif()
endforeach()
if(newest VERSION_EQUAL 0)
  message(FATAL_ERROR "${CPACK_TALLY_PROGRAM}: readelf shows no GLIBC_ symbol versions")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
