# The release archive of a static build (the static-* presets): lzss-VERSION-linux-ARCH.tar.gz
# in the build folder, made by the default build. It holds statically linked lzss and unlzss,
# stripped, with their manual pages in an install prefix's layout, and the licence:
#
#   lzss-1.0.0-linux-x86_64/bin/lzss
#   lzss-1.0.0-linux-x86_64/bin/unlzss
#   lzss-1.0.0-linux-x86_64/share/man/man1/lzss.1
#   lzss-1.0.0-linux-x86_64/share/man/man1/unlzss.1
#   lzss-1.0.0-linux-x86_64/LICENSE
#
# The commands use nothing of the C library that needs its shared parts at run time (no
# name service, no locales), so they run on any Linux of their CPU. A test (label static)
# unpacks the archive and runs what it holds.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(LZSS_ARCHIVE_ARCH x86_64)
else()
  set(LZSS_ARCHIVE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(LZSS_ARCHIVE_NAME lzss-${PROJECT_VERSION}-linux-${LZSS_ARCHIVE_ARCH})
set(LZSS_ARCHIVE ${PROJECT_BINARY_DIR}/${LZSS_ARCHIVE_NAME}.tar.gz)

add_custom_command(OUTPUT ${LZSS_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf archive
  COMMAND ${CMAKE_COMMAND} --install . --component runtime --strip
    --prefix archive/${LZSS_ARCHIVE_NAME}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE archive/${LZSS_ARCHIVE_NAME}/
  COMMAND ${CMAKE_COMMAND} -E chdir archive
    ${CMAKE_COMMAND} -E tar czf ${LZSS_ARCHIVE} ${LZSS_ARCHIVE_NAME}
  DEPENDS lzss unlzss ${PROJECT_SOURCE_DIR}/man/lzss.1 ${PROJECT_SOURCE_DIR}/man/unlzss.1
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/cmake_install.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Making ${LZSS_ARCHIVE_NAME}.tar.gz"
  VERBATIM)
add_custom_target(archive ALL DEPENDS ${LZSS_ARCHIVE})

enable_testing()
set(LZSS_NATIVE_LZSS "" CACHE FILEPATH "The build machine's lzss, whose bytes the archive's must be")
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
add_test(NAME StaticArchive
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/static_archive_test.sh ${LZSS_ARCHIVE}
    "${emulator}" "${LZSS_CORPUS_DIR}" "${LZSS_NATIVE_LZSS}")
set_tests_properties(StaticArchive PROPERTIES LABELS static TIMEOUT 300)
