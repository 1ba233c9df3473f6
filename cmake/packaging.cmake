# Debian packages, made by `cpack -G DEB` in a build tree:
#
#   lzss          the two commands and their manual pages
#   liblzss1      the shared library with the C interface, liblzss.so.1
#   liblzss-dev   the headers, the static library, the link name of the shared one, the CMake
#                 package and the pkg-config files
#
# All install under /usr and carry the licence as their copyright file. dpkg-shlibdeps
# finds what they need to run: the commands link the C++ runtime statically and need only
# the C library. Manual pages and the changelog go in compressed, as Debian packages carry
# them.
set(CPACK_PACKAGE_NAME lzss)
set(CPACK_PACKAGE_VENDOR "The lzss developers")
set(CPACK_PACKAGE_CONTACT "The lzss developers <lzss@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime library development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/lzss")

# Each description's first line is its package's synopsis.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME lzss)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "file compressor with a fixed, byte-exact LZSS format
lzss compresses a file with an LZSS coder: a 4096-byte sliding window and
matches of 3 to 18 bytes found with binary search trees. It writes an 8-byte
header with both sizes, then the payload, and the same input always gives
exactly the same bytes, so programs that read this format can rely on them.
.
unlzss restores, tests and lists such files, and reports damage with the byte
offset where it shows.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME liblzss${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file, made for the one package with a shared library, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack also writes maintainer scripts that call ldconfig themselves, which the trigger
# makes redundant but not wrong (lintian: maintscript-calls-ldconfig).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "byte-exact LZSS compression library - shared library
The C interface of the library behind the lzss and unlzss commands: it writes
exactly the files the command writes, and restores any file in the format, in
memory or through callbacks. Callers own all memory, and any number of calls
may run at once on different threads.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblzss-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "liblzss${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "byte-exact LZSS compression library - development files
The library behind the lzss and unlzss commands, for C++20 and for C: it writes
exactly the files the command writes, and restores any file in the format, in
memory or through streams.
.
This package holds the headers, the static library, the link name of the
shared library, the CMake package and the pkg-config files.")

# Compresses the manual pages in the staging tree before the packages are made.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_manual_pages.cmake)

# The changelog that every Debian package carries, compressed; a package whose version has
# no Debian revision is native, and its changelog is changelog.gz.
set(LZSS_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
execute_process(
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  OUTPUT_FILE ${LZSS_DEB_CHANGELOG})
foreach(pair IN ITEMS "runtime;lzss" "library;liblzss${PROJECT_VERSION_MAJOR}"
                     "development;liblzss-dev")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    RENAME copyright
    COMPONENT ${component}
    EXCLUDE_FROM_ALL)
  install(FILES ${LZSS_DEB_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
