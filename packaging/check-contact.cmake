# Run by CPack before it makes the Debian package: a package whose
# Maintainer field and changelog carry the stand-in address would be
# rejected by lintian (bogus-mail-host) and could reach nobody.
if(CPACK_PACKAGE_CONTACT STREQUAL CPACK_TALLY_CONTACT_PLACEHOLDER)
  message(FATAL_ERROR
    "the package's maintainer is still the stand-in \"${CPACK_PACKAGE_CONTACT}\": "
    "configure with -DTALLY_PACKAGE_CONTACT=\"Your Name <you@your.domain>\" and build again")
endif()
