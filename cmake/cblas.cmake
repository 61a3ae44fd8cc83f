# Finds the CBLAS to build against: OpenBLAS when present, else the reference CBLAS.
# Sets TESSARY_CBLAS_LIBRARY, TESSARY_CBLAS_INCLUDE_DIR (holding a cblas.h) and
# TESSARY_CBLAS_RPATH (so that the build tree loads exactly the chosen library).

find_library(TESSARY_OPENBLAS_LIBRARY NAMES openblas
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-pthread)
find_path(TESSARY_OPENBLAS_INCLUDE_DIR cblas.h
  PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-pthread /usr/include/openblas
  NO_DEFAULT_PATH)

set(_choice ${TESSARY_CBLAS})
if(_choice STREQUAL "auto")
  if(TESSARY_OPENBLAS_LIBRARY AND TESSARY_OPENBLAS_INCLUDE_DIR)
    set(_choice openblas)
  else()
    set(_choice reference)
  endif()
endif()

if(_choice STREQUAL "openblas")
  if(NOT TESSARY_OPENBLAS_LIBRARY OR NOT TESSARY_OPENBLAS_INCLUDE_DIR)
    message(FATAL_ERROR "TESSARY_CBLAS=openblas but OpenBLAS was not found (libopenblas-dev)")
  endif()
  set(TESSARY_CBLAS_LIBRARY ${TESSARY_OPENBLAS_LIBRARY})
  set(TESSARY_CBLAS_INCLUDE_DIR ${TESSARY_OPENBLAS_INCLUDE_DIR})
  set(TESSARY_CBLAS_INSTALL_INCLUDE_DIR ${TESSARY_OPENBLAS_INCLUDE_DIR})
elseif(_choice STREQUAL "reference")
  # The reference library lives in its own directory; the generic libblas.so may be an
  # alternative that points at another implementation.
  find_library(TESSARY_REFERENCE_BLAS_LIBRARY NAMES blas
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas NO_DEFAULT_PATH)
  if(NOT TESSARY_REFERENCE_BLAS_LIBRARY)
    find_library(TESSARY_REFERENCE_BLAS_LIBRARY NAMES cblas blas)
  endif()
  find_file(TESSARY_REFERENCE_CBLAS_HEADER NAMES cblas-netlib.h cblas.h
    PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} /usr/include)
  if(NOT TESSARY_REFERENCE_BLAS_LIBRARY OR NOT TESSARY_REFERENCE_CBLAS_HEADER)
    message(FATAL_ERROR "No reference CBLAS found (libblas-dev)")
  endif()
  set(TESSARY_CBLAS_LIBRARY ${TESSARY_REFERENCE_BLAS_LIBRARY})
  set(TESSARY_CBLAS_INCLUDE_DIR ${PROJECT_BINARY_DIR}/cblas-reference)
  # Installed consumers find <cblas.h> on the system include path.
  get_filename_component(TESSARY_CBLAS_INSTALL_INCLUDE_DIR ${TESSARY_REFERENCE_CBLAS_HEADER} DIRECTORY)
  file(WRITE ${TESSARY_CBLAS_INCLUDE_DIR}/cblas.h "#include \"${TESSARY_REFERENCE_CBLAS_HEADER}\"\n")
else()
  message(FATAL_ERROR "TESSARY_CBLAS must be auto, openblas or reference")
endif()

get_filename_component(TESSARY_CBLAS_RPATH ${TESSARY_CBLAS_LIBRARY} DIRECTORY)
set(TESSARY_CBLAS_KIND ${_choice})
message(STATUS "CBLAS: ${_choice} (${TESSARY_CBLAS_LIBRARY})")
