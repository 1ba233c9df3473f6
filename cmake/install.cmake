# Install rules: the two commands, their manual pages, the engine library with its headers,
# the CMake package that lets other projects use find_package(lzss) and link lzss::lzss, and
# a pkg-config file.
#
# Only what users need is exported: the library's include directory and its C++20
# requirement. Warning, -Werror and sanitizer flags are private to this tree's targets, and
# the tests are never installed, so nothing beyond the standard library reaches a user.
include(CMakePackageConfigHelpers)

set(LZSS_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/lzss"
    CACHE STRING "Folder, under the install prefix, for the lzss CMake package")

install(TARGETS lzss unlzss
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/man/lzss.1 ${PROJECT_SOURCE_DIR}/man/unlzss.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT runtime)

# The static library (lzss::lzss) is for building; the shared one (lzss::shared) is needed to
# run, apart from its unversioned link name and, on Windows, its import library.
install(TARGETS lzss_engine lzss_shared EXPORT lzssTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
# The public headers alone: the C++ interface, the C one, the byte source and sink that the
# C++ interface streams through, and the version header made in the build tree. The engine's
# own headers stay in the tree: everything installed is a promise to callers.
set(LZSS_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/lzss/lzss.h
  ${PROJECT_SOURCE_DIR}/lzss/lzss_c.h
  ${PROJECT_SOURCE_DIR}/lzss/byte_io.h)
install(FILES ${LZSS_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/include/lzss/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lzss
  COMPONENT development)

install(EXPORT lzssTargets
  NAMESPACE lzss::
  DESTINATION ${LZSS_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/lzssConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lzssConfig.cmake
  INSTALL_DESTINATION ${LZSS_INSTALL_CMAKEDIR})
# The file format never changes, and the library's interface only grows within a major
# version.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/lzssConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/lzssConfig.cmake
  ${PROJECT_BINARY_DIR}/lzssConfigVersion.cmake
  DESTINATION ${LZSS_INSTALL_CMAKEDIR}
  COMPONENT development)

# pkg-config files, for builds without CMake: lzss.pc for the C interface in the shared
# library, lzss-static.pc for the static one with the C++ interface. They find the prefix
# from their own place, so that the installed tree may move (DESTDIR, --prefix at install
# time).
file(RELATIVE_PATH LZSS_PC_PREFIX_FROM_PCDIR
     "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" LZSS_PC_PREFIX_FROM_PCDIR "${LZSS_PC_PREFIX_FROM_PCDIR}")
foreach(module IN ITEMS lzss lzss-static)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${module}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endforeach()
