# Helpers shared by every folder's CMakeLists.

set(SORVANE_WARNINGS -Wall -Wextra)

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
  sorvane_register_folder(${target})
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Remember which library a folder builds, so tests mirroring the folder link it.
macro(sorvane_register_folder target)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${_rel}" _key)
  set_property(GLOBAL PROPERTY SORVANE_FOLDER_TARGET_${_key} ${target})
  set_property(GLOBAL APPEND PROPERTY SORVANE_ALL_LIBRARIES ${target})
endmacro()
