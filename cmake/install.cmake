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
# A request for 0.1 accepts 0.1.x, not 0.2 (0.x minor versions may change the interface, as
# the soname says); from 1.0 on any later version of the same major.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_compatibility SameMinorVersion)
else()
  set(_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TessarySparseConfigVersion.cmake
  COMPATIBILITY ${_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/TessarySparseConfig.cmake
  ${PROJECT_BINARY_DIR}/TessarySparseConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TessarySparse)

set(TESSARY_PC_CFLAGS "")
if(TESSARY_CBLAS_INSTALL_INCLUDE_DIR)
  set(TESSARY_PC_CFLAGS "-I${TESSARY_CBLAS_INSTALL_INCLUDE_DIR}")
endif()
# A static link needs the CBLAS, the threads library and the C++ runtime. The CBLAS comes
# through its own pc file where it has one that names exactly this library (openblas.pc on
# Debian); otherwise, and for the reference CBLAS, whose generic blas.pc may point at another
# implementation, as -L<dir> -l<name>, never as a path to the shared library.
set(TESSARY_PC_REQUIRES_PRIVATE "")
get_filename_component(_cblas_dir ${TESSARY_CBLAS_LIBRARY} DIRECTORY)
get_filename_component(_cblas_name ${TESSARY_CBLAS_LIBRARY} NAME_WE)
string(REGEX REPLACE "^lib" "" _cblas_name ${_cblas_name})
set(_cblas_libs "-L${_cblas_dir} -l${_cblas_name}")
if(TESSARY_CBLAS_KIND STREQUAL "openblas")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(TESSARY_PC_OPENBLAS QUIET openblas)
    if(TESSARY_PC_OPENBLAS_FOUND)
      file(REAL_PATH ${TESSARY_CBLAS_LIBRARY} _ours)
      find_library(_theirs NAMES openblas PATHS ${TESSARY_PC_OPENBLAS_LIBRARY_DIRS} NO_DEFAULT_PATH NO_CACHE)
      if(_theirs)
        file(REAL_PATH ${_theirs} _theirs)
      endif()
      if(_theirs STREQUAL _ours)
        set(TESSARY_PC_REQUIRES_PRIVATE "Requires.private: openblas\n")
        set(_cblas_libs "")
      endif()
    endif()
  endif()
endif()
set(_threads_libs ${CMAKE_THREAD_LIBS_INIT})
if(NOT _threads_libs)
  set(_threads_libs -lpthread)
endif()
set(_runtime_libs "")
foreach(_lib IN LISTS TESSARY_CXX_RUNTIME_LIBRARIES)
  if(_lib MATCHES "^[-/]")
    string(APPEND _runtime_libs " ${_lib}")
  else()
    string(APPEND _runtime_libs " -l${_lib}")
  endif()
endforeach()
string(REGEX REPLACE " +" " " TESSARY_PC_LIBS_PRIVATE "${_cblas_libs} ${_threads_libs} ${_runtime_libs}")
string(STRIP "${TESSARY_PC_LIBS_PRIVATE}" TESSARY_PC_LIBS_PRIVATE)

# The pc file finds the prefix relative to itself, so the installed tree can be moved.
file(RELATIVE_PATH TESSARY_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TESSARY_PC_TO_PREFIX ${TESSARY_PC_TO_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessary-sparse.pc.in
  ${PROJECT_BINARY_DIR}/tessary-sparse.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tessary-sparse.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
