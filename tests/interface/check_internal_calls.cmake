# Checks the layering of the library's objects: only the export layer (the objects of
# src/*/exports.cpp) may call an exported sparse_* function. Internal code calls the internal
# templates, so that no call inside the library runs the public refusals and checks again.
#
#   cmake -DOBJECTS=<object files, separated by |> -DNM=<nm> -P check_internal_calls.cmake
#
# Fails when any other object references an undefined sparse_* symbol, naming the object and
# the symbols.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" objects "${OBJECTS}")
list(LENGTH objects object_count)
if(object_count EQUAL 0)
  message(FATAL_ERROR "no object files given")
endif()

set(failures 0)
set(checked 0)
foreach(object IN LISTS objects)
  get_filename_component(name "${object}" NAME)
  if(name MATCHES "^exports\\.cpp\\.o(bj)?$")
    continue()
  endif()
  execute_process(COMMAND ${NM} -u "${object}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} -u ${object} failed")
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL "[ \t]U[ \t]+sparse_[A-Za-z0-9_]+" references "${listing}")
  if(references)
    string(REGEX REPLACE "[ \t]U[ \t]+" "" references "${references}")
    list(JOIN references ", " text)
    message("FAIL: ${object} calls exported functions: ${text}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no internal object files among the ones given")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} internal object(s) call exported sparse_* functions")
endif()
message(STATUS "${checked} internal objects call no exported function")
