# Checks the exported symbols of the shared library against the list of public names, and
# that list against the functions the public header declares.
#
#   cmake -DLIBRARY=<libtessary_sparse.so> -DNAMES=<exported_names.txt> -DHEADER=<sparse.h>
#         -DNM=<nm> [-DREQUIRE_ALL=ON] -P check_exports.cmake
#
# Fails when the list and the header disagree, when the library exports any symbol that is
# not on the list (a C++ symbol, a template instantiation, a stray helper) or a listed name
# that is not a function, and, with REQUIRE_ALL, when a listed name is not defined yet.
# Without REQUIRE_ALL the names still missing are reported.
cmake_minimum_required(VERSION 3.25)

set(failures 0)
macro(fail text)
  message("FAIL: ${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# The list: one name a line, unique, all sparse_*.
file(STRINGS "${NAMES}" listed)
list(LENGTH listed listed_count)
set(unique ${listed})
list(REMOVE_DUPLICATES unique)
list(LENGTH unique unique_count)
if(NOT listed_count EQUAL unique_count)
  fail("${NAMES} lists a name more than once")
endif()
foreach(name IN LISTS listed)
  if(NOT name MATCHES "^sparse_[a-z0-9_]+$")
    fail("${NAMES}: '${name}' is not a public function name")
  endif()
endforeach()

# The header: every sparse_* identifier followed by an opening parenthesis, once comments
# and preprocessor lines are gone, is a declared function.
file(READ "${HEADER}" text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
string(REGEX REPLACE "//[^\n]*" " " text "${text}")
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" text "${text}")
string(REGEX MATCHALL "sparse_[a-z0-9_]+[ \t\r\n]*\\(" calls "${text}")
set(declared "")
foreach(call IN LISTS calls)
  string(REGEX REPLACE "[ \t\r\n]*\\($" "" name "${call}")
  list(APPEND declared ${name})
endforeach()
list(LENGTH declared declared_count)
list(REMOVE_DUPLICATES declared)
list(LENGTH declared declared_unique)
if(NOT declared_count EQUAL declared_unique)
  fail("${HEADER} declares a function more than once")
endif()

set(not_listed ${declared})
list(REMOVE_ITEM not_listed ${listed})
set(not_declared ${listed})
list(REMOVE_ITEM not_declared ${declared})
if(not_listed)
  fail("declared in the header but not listed: ${not_listed}")
endif()
if(not_declared)
  fail("listed but not declared in the header: ${not_declared}")
endif()

# The library's dynamic symbol table, defined symbols only.
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE table ERROR_VARIABLE nm_error RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${nm_error}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(defined "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9a-fA-F]+ )?([A-Za-z]) ([^ @]+)")
    fail("cannot read the symbol line '${line}'")
    continue()
  endif()
  set(type ${CMAKE_MATCH_2})
  set(name ${CMAKE_MATCH_3})
  if(type STREQUAL "A")
    continue() # the version node itself
  endif()
  list(FIND listed "${name}" at)
  if(at EQUAL -1)
    fail("exported but not public: ${name} (${type})")
  elseif(NOT type STREQUAL "T")
    fail("exported as a non-function: ${name} (${type})")
  else()
    list(APPEND defined ${name})
  endif()
endforeach()

set(missing ${listed})
if(defined)
  list(REMOVE_ITEM missing ${defined})
endif()
list(LENGTH defined defined_count)
list(LENGTH missing missing_count)
if(missing_count GREATER 0)
  list(JOIN missing "\n  " missing_lines)
  if(REQUIRE_ALL)
    fail("${missing_count} public functions are not exported:\n  ${missing_lines}")
  else()
    message("${defined_count} of ${listed_count} public functions exported; not yet defined:\n  ${missing_lines}")
  endif()
else()
  message("all ${listed_count} public functions exported")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} export check(s) failed")
endif()
