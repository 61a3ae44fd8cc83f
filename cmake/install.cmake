# Installation: header, both libraries, a CMake package (find_package(TessarySparse) gives
# tessary::sparse and tessary::sparse_static) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/tessary/sparse.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessary)
install(TARGETS tessary_sparse tessary_sparse_static EXPORT TessarySparseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT TessarySparseTargets NAMESPACE tessary::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TessarySparse)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TessarySparseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TessarySparseConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TessarySparse)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TessarySparseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TessarySparseConfig.cmake
  ${PROJECT_BINARY_DIR}/TessarySparseConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TessarySparse)

set(TESSARY_PC_CFLAGS "")
if(TESSARY_CBLAS_INSTALL_INCLUDE_DIR)
  set(TESSARY_PC_CFLAGS "-I${TESSARY_CBLAS_INSTALL_INCLUDE_DIR}")
endif()
# The pc file finds the prefix relative to itself, so the installed tree can be moved.
file(RELATIVE_PATH TESSARY_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessary-sparse.pc.in
  ${PROJECT_BINARY_DIR}/tessary-sparse.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tessary-sparse.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
