# Helpers shared by every folder's CMakeLists.

set(SORVANE_WARNINGS -Wall -Wextra)

# With SORVANE_TSAN_SOURCES, only the library sources the concurrency tests
# link are built (scripts/build-sanitizer lists them), read once for every
# library.
if(SORVANE_TSAN_SOURCES)
  file(STRINGS ${SORVANE_TSAN_SOURCES} SORVANE_TSAN_KEPT_SOURCES)
  list(TRANSFORM SORVANE_TSAN_KEPT_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
endif()

# A library's sources are compiled a few at a time as one unit (CMake's unity
# build): the headers, and the inline functions and templates they share,
# are then read, instantiated and optimised once per unit instead of once per
# file, for less than half the CPU time. scripts/unity-groups chooses the
# units so that no two files declaring the same name at namespace scope (a
# helper in an unnamed namespace, say) or one defining a macro the other
# uses share one; a unit that fails to compile all the same is compiled file
# by file (scripts/compile-unit, the compiler launcher). OFF compiles every
# file alone (quicker to rebuild after editing one file).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  set(_unity_default ON)
else()
  set(_unity_default OFF)
endif()
option(SORVANE_UNITY "Compile each library's sources a few at a time as one unit" ${_unity_default})
set(SORVANE_UNITY_SIZE 16 CACHE STRING "The most library sources one unit holds")

# sorvane_unity_groups(<target> <sources...>)
# Gives each source its unit (source property UNITY_GROUP) and sets
# SORVANE_UNITY_ORDER to the sources in the order the library is to list
# them (the order of the files in each unit). The units are chosen among
# every source of the folder: a build that keeps only some of them
# (SORVANE_TSAN_SOURCES) keeps the same units, so the objects it compiled
# while finding what it needs are the ones it links.
function(sorvane_unity_groups target)
  list(LENGTH ARGN count)
  if(NOT SORVANE_UNITY OR count LESS 2)
    return()
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/unity-groups
                          --cache ${PROJECT_BINARY_DIR}/unity-groups.cache ${SORVANE_UNITY_SIZE} ${ARGN}
                  OUTPUT_VARIABLE groups RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "scripts/unity-groups failed for ${target}: its files are compiled one by one")
    return()
  endif()
  string(REGEX REPLACE "\n$" "" groups "${groups}")
  string(REPLACE "\n" ";" groups "${groups}")
  set(order "")
  foreach(line IN LISTS groups)
    string(REGEX MATCH "^([0-9]+)\t(.*)$" _ "${line}")
    set_property(SOURCE ${CMAKE_MATCH_2} PROPERTY UNITY_GROUP ${target}_${CMAKE_MATCH_1})
    list(APPEND order ${CMAKE_MATCH_2})
  endforeach()
  # A unit reads its files in the order the library lists them.
  set(SORVANE_UNITY_ORDER ${order} PARENT_SCOPE)
endfunction()

# sorvane_library(<target> [DEPS <libs...>])
# Builds every .cpp below the calling folder (sub-folders that are libraries of
# their own are excluded by EXCLUDE) into one static library.
function(sorvane_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  set(SORVANE_UNITY_ORDER "")
  sorvane_unity_groups(${target} ${sources})
  if(SORVANE_UNITY_ORDER)
    set(sources ${SORVANE_UNITY_ORDER})
  endif()
  if(SORVANE_TSAN_SOURCES)
    set(kept "")
    foreach(src IN LISTS sources)
      if(src IN_LIST SORVANE_TSAN_KEPT_SOURCES)
        list(APPEND kept ${src})
      endif()
    endforeach()
    set(sources ${kept})
  endif()
  sorvane_register_folder(${target})
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  if(SORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A class of a source file with a member of an unnamed namespace's type:
    # gcc warns when the file is included (as a header might be, into many
    # files); a unit includes each source once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM sorvane_library_pch)
  if(SORVANE_TSAN_ONLY)
    # Built only when a concurrency test links it.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# sorvane_link_resources(<target>)
# Every program that links the base library links one resource table, the
# table generated from resources/ (resources/CMakeLists.txt): the base
# library's lookup refers to it. The library does not link it itself, so that
# the resource compiler, which links the toolkit and so the base library,
# does not need the table it takes part in making; that tool links the empty
# table sorvane_resources_none instead. The table is an object library: its
# object joins the program directly, wherever the linker meets the base
# library.
function(sorvane_link_resources target)
  target_link_libraries(${target} PRIVATE sorvane_resources)
endfunction()

# Remember which library a folder builds, so tests mirroring the folder link it.
macro(sorvane_register_folder target)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${_rel}" _key)
  set_property(GLOBAL PROPERTY SORVANE_FOLDER_TARGET_${_key} ${target})
  set_property(GLOBAL APPEND PROPERTY SORVANE_ALL_LIBRARIES ${target})
endmacro()

# Test code is compiled for a quick build rather than speed: -Og keeps the
# test bodies cheap to compile (the code under test keeps the product's -O2,
# and assertions stay on in both).
set(SORVANE_TEST_OPTIMISATION -Og)

# sorvane_pch_host(<target> HEADERS <headers...>)
# An object library that only builds a precompiled header, for targets with
# the same flags to reuse (REUSE_FROM). Where a target's flags differ, GCC
# refuses the header (-Winvalid-pch says why) and reads the headers
# themselves: slower, never a different result. A macro defined here and
# missing in a user makes GCC refuse it, so the host defines none.
function(sorvane_pch_host target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Hosts a precompiled header.\n")
  endif()
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${stub})
  target_compile_options(${target} PRIVATE ${SORVANE_WARNINGS})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# The libraries' precompiled header: the standard headers most of their
# sources read, which took a third of their compile time. Standard headers
# only, so a library source that misses an include of ours still fails.
sorvane_pch_host(sorvane_library_pch HEADERS
  <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <functional> <limits> <map>
  <memory> <mutex> <set> <string> <string_view> <unordered_map> <utility> <vector>)

# sorvane_test_pch_host(<target>)
# One precompiled GoogleTest (and standard library) header, built once and
# reused by every test executable. Every test executable has the same flags,
# so one header serves them all. The host is a library and the tests are
# programs: both are built without position-independent flags of their own
# (the compiler's default), or GCC would refuse the header.
function(sorvane_test_pch_host target)
  sorvane_pch_host(${target} HEADERS
    <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <vector>)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${SORVANE_TEST_OPTIMISATION})
  target_link_libraries(${target} PRIVATE GTest::gtest)
endfunction()

# The test files of one executable are compiled as one unit (cmake/TestUnit.cmake):
# they share GoogleTest's and the library's templates, which are then compiled
# once, for half the CPU time of compiling them one by one. Each file is read
# inside a namespace of its own, so file-local names never clash and a new
# test file needs nothing. OFF compiles them one by one (quicker to rebuild
# after editing one test file).
option(SORVANE_TEST_UNITS "Compile the test files of a folder as one unit" ON)

# sorvane_test_executable(<target> LABEL <label> PCH <host> LIBS <libs...> SOURCES <files...>)
# One GoogleTest executable holding the test files of one source folder. Each
# file still tests its own source file. ctest lists the executable's test
# suites at test time (cmake/TestSuites.cmake) and runs each suite in a
# process of its own, the suites in parallel: a process per test cost more
# in starting programs that load a hundred and fifty shared libraries than
# most of their tests took.
function(sorvane_test_executable target)
  cmake_parse_arguments(ARG "" "LABEL;PCH" "LIBS;SOURCES" ${ARGN})
  if(SORVANE_TEST_UNITS)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/units/${target}.cpp)
    string(REPLACE ";" "|" sources "${ARG_SOURCES}")
    add_custom_command(OUTPUT ${unit}
      COMMAND ${CMAKE_COMMAND} -DOUTPUT=${unit} -DSOURCES=${sources}
              -P ${PROJECT_SOURCE_DIR}/cmake/TestUnit.cmake
      DEPENDS ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/TestUnit.cmake
      COMMENT "Collecting the test files of ${target}" VERBATIM)
    # A target of its own runs the command: run for the executable, it would
    # wait for every library the executable links.
    add_custom_target(${target}_unit DEPENDS ${unit})
    add_executable(${target} ${unit})
    add_dependencies(${target} ${target}_unit)
    # A folder's own helpers are included by bare name ("SettingsTestSupport.h");
    # the unit reads them before the test files, from the folder.
    list(GET ARG_SOURCES 0 first)
    get_filename_component(dir ${first} DIRECTORY)
    target_compile_options(${target} PRIVATE "SHELL:-iquote ${dir}")
    # A test fixture in an unnamed namespace, inside a file that is included
    # (gcc's warning; clang has none of that name).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  else()
    add_executable(${target} ${ARG_SOURCES})
  endif()
  set_property(GLOBAL APPEND PROPERTY SORVANE_TEST_PROGRAMS ${target})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${SORVANE_WARNINGS} ${SORVANE_TEST_OPTIMISATION})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} testsupport testmain)
  sorvane_link_resources(${target})
  if(ARG_PCH)
    target_precompile_headers(${target} REUSE_FROM ${ARG_PCH})
  endif()
  # Each suite's timeout comes from cmake/SuiteTimes.txt (TestSuites.cmake).
  if(SORVANE_SANITIZER)
    set(sanitized ON)
  else()
    set(sanitized OFF)
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(LIST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(LABEL [==[${ARG_LABEL}]==])
set(TIMES_FILE [==[${PROJECT_SOURCE_DIR}/cmake/SuiteTimes.txt]==])
set(SANITIZED ${sanitized})
set(WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
