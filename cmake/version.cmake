# Reads the version from the public header, the one place it is written, into
# TESSARY_HEADER_VERSION (major.minor.patch). Included before project().
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/tessary/sparse.h _version_lines
  REGEX "^#define TESSARY_SPARSE_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$")
foreach(_part MAJOR MINOR PATCH)
  set(_value "")
  foreach(_line IN LISTS _version_lines)
    if(_line MATCHES "^#define TESSARY_SPARSE_VERSION_${_part} +([0-9]+)$")
      set(_value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(_value STREQUAL "")
    message(FATAL_ERROR "include/tessary/sparse.h does not define TESSARY_SPARSE_VERSION_${_part}")
  endif()
  # The combined number major*10000 + minor*100 + patch orders versions only below 100.
  if(NOT _part STREQUAL "MAJOR" AND _value GREATER 99)
    message(FATAL_ERROR "TESSARY_SPARSE_VERSION_${_part} must stay below 100")
  endif()
  set(_version_${_part} ${_value})
endforeach()
set(TESSARY_HEADER_VERSION ${_version_MAJOR}.${_version_MINOR}.${_version_PATCH})
unset(_version_lines)
unset(_value)
