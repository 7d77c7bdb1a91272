# Install rules (the program and its manual page; the C library in
# src/lib/CMakeLists.txt) and the Debian packages made by cpack -G DEB: tolva
# for the program, libtolva-dev for the library.
include(GNUInstallDirs)

install(TARGETS tolva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tolva)

# The manual page is installed gzipped, as Debian expects; -n keeps the name
# and time stamp out of the gzip header so that the package is reproducible.
set(TOLVA_MANPAGE ${CMAKE_SOURCE_DIR}/docs/tolva.1)
find_program(TOLVA_GZIP gzip)
if(TOLVA_GZIP)
  set(TOLVA_MANPAGE_GZ ${CMAKE_BINARY_DIR}/tolva.1.gz)
  add_custom_command(OUTPUT ${TOLVA_MANPAGE_GZ}
    COMMAND ${TOLVA_GZIP} -9 -n -c ${TOLVA_MANPAGE} > ${TOLVA_MANPAGE_GZ}
    DEPENDS ${TOLVA_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(tolva_manpage ALL DEPENDS ${TOLVA_MANPAGE_GZ})
  install(FILES ${TOLVA_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tolva)
else()
  install(FILES ${TOLVA_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tolva)
endif()

# Debian packages: cpack -G DEB in the build directory, one per component.
set(CPACK_PACKAGE_NAME tolva)
set(CPACK_PACKAGE_VENDOR "TOLVA developers")
set(CPACK_PACKAGE_CONTACT "TOLVA developers <dev@tolva.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZIP archiver with the stored, shrunk and imploded methods")
set(CPACK_PACKAGE_DESCRIPTION
  "TOLVA creates and updates ZIP archives with the three classic methods: stored,
shrunk (LZW with partial clearing) and imploded (LZ77 with Shannon-Fano codes).
It was designed as a single-threaded MS-DOS program; this build gives it DOS
names, drives, dates and attributes on Linux. Its archives open in DOS-era
extractors and in today's unzip and 7zz.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tolva dev)
set(CPACK_DEBIAN_TOLVA_PACKAGE_NAME tolva)
set(CPACK_DEBIAN_TOLVA_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtolva-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Both packages' descriptions follow the one summary line of the project.
set(CPACK_DEBIAN_TOLVA_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "C library of the TOLVA coders: shrink, implode, CRC-32, archives in memory
libtolva writes ZIP data shrunk (method 1) and imploded (method 6) with the
coders of the tolva program, byte for byte as the program does, and whole
archives in memory. Header tolva.h, libtolva.so.1, libtolva.a and tolva.pc.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TOLVA developers <dev@tolva.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binary's shared libraries when dpkg-shlibdeps is
# there. Otherwise: libc6 alone for a g++ build, which links the C++ run-time
# in (see the top-level CMakeLists.txt), else the two libraries it would load.
find_program(TOLVA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOLVA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT TOLVA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# The library loads the C++ run-time that the program links in.
if(NOT TOLVA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)

# The manual page must render without a single groff warning.
find_program(TOLVA_GROFF groff)
if(TOLVA_TESTS AND TOLVA_GROFF)
  add_test(NAME manpage_renders_without_warnings
    COMMAND sh -c "out=$(\"$0\" -man -ww -z \"$1\" 2>&1) && [ -z \"$out\" ] || { printf '%s\\n' \"$out\"; exit 1; }"
            ${TOLVA_GROFF} ${TOLVA_MANPAGE})
endif()
