# The arrows between the layers, checked on every include of the project's
# own headers, in production and test code alike (tests, fuzzers and
# benchmarks follow the arrows of the folder they sit in):
#
#   cmake -DROOT=<source-dir> -P scripts/check-layers.cmake
#
# A file may include headers of its own layer and of the layers its layer
# reaches; the most specific folder below decides a file's layer. Beside
# that, only test code may include a `testing/` header or use GoogleTest: a
# helper for tests lives in a `testing/` folder, which the libraries leave
# out.
#
# scripts/layer-exceptions.txt lists the includes not yet moved where they
# belong, one `file -> header` a line; the list can only shrink: an entry
# that no longer occurs fails the check too, so that it is removed.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "check-layers: give -DROOT=<source-dir>")
endif()

# <folder>=<folders it may include, itself first>. Order: most specific first.
set(layers
    "desktop/main.cpp=base desktop/app_module.hpp desktop/mcp_bridge.hpp"
    "desktop/app_module=base desktop/app_module.hpp"
    "desktop/mcp_bridge=base desktop/mcp_bridge.hpp"
    "base=base"
    "json=json base"
    "diag=diag base"
    "domain=domain json base"
    "application=application domain json base diag"
    "infrastructure/orchestrator=infrastructure application domain json base diag"
    "infrastructure=infrastructure domain json base diag"
    "backend=backend application infrastructure domain json base diag"
    "web-server=web-server backend application infrastructure domain json base diag"
    "desktop=desktop web-server backend application infrastructure domain json base diag"
    "bench=bench desktop web-server backend application infrastructure domain json base diag")

set(exceptions_file ${ROOT}/scripts/layer-exceptions.txt)
set(exceptions "")
if(EXISTS ${exceptions_file})
  file(STRINGS ${exceptions_file} lines)
  foreach(line ${lines})
    if(line MATCHES "^([^ #]+) -> ([^ ]+)$")
      list(APPEND exceptions "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
set(used_exceptions "")

# The source folders: build folders and the web client's packages are not
# walked.
file(GLOB tops RELATIVE ${ROOT} LIST_DIRECTORIES true ${ROOT}/*)
list(FILTER tops EXCLUDE REGEX "^(build|frontend|\\..*)$")
set(files "")
foreach(top ${tops})
  if(IS_DIRECTORY ${ROOT}/${top})
    file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.cpp)
    list(APPEND files ${found})
  endif()
endforeach()
set(faults "")
foreach(file ${files})
  set(allowed "")
  foreach(entry ${layers})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 place)
    list(GET parts 1 reach)
    if(file STREQUAL place OR file MATCHES "^${place}(/|\\.)")
      string(REPLACE " " ";" allowed "${reach}")
      break()
    endif()
  endforeach()
  if(NOT allowed)
    continue()
  endif()
  set(for_tests FALSE)
  if(file MATCHES "_test\\.cpp$" OR file MATCHES "(^|/)(testing|fuzz)/" OR file MATCHES "^bench/")
    set(for_tests TRUE)
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^#include [\"<]")
  foreach(line ${includes})
    if(NOT line MATCHES "^#include [\"<]([^\">]+)[\">]")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    set(fault "")
    if(line MATCHES "^#include <")
      if(header MATCHES "^(gtest|gmock)/" AND NOT for_tests)
        set(fault "uses GoogleTest outside a test or a testing/ folder")
      endif()
    elseif(header MATCHES "(^|/)testing/" AND NOT for_tests)
      set(fault "includes a test helper")
    else()
      set(reached FALSE)
      foreach(target ${allowed})
        if(header STREQUAL target OR header MATCHES "^${target}/")
          set(reached TRUE)
          break()
        endif()
      endforeach()
      if(NOT reached)
        set(fault "includes a header its layer does not reach")
      endif()
    endif()
    if(fault)
      if("${file}|${header}" IN_LIST exceptions)
        list(APPEND used_exceptions "${file}|${header}")
      else()
        list(APPEND faults "${file}: ${fault}: ${header}")
      endif()
    endif()
  endforeach()
endforeach()

foreach(entry ${exceptions})
  if(NOT entry IN_LIST used_exceptions)
    string(REPLACE "|" " -> " shown "${entry}")
    list(APPEND faults "scripts/layer-exceptions.txt: no longer occurs, remove it: ${shown}")
  endif()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " shown "${faults}")
  message(FATAL_ERROR "check-layers: ${count} include(s) against the arrows:\n  ${shown}")
endif()
message(STATUS "check-layers: every include follows the arrows")
