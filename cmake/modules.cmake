# wl_add_module(<target> <file name> [STATIC_RUNTIME] [SOURCES <files...>]
#               [LIBS <targets...>])
# A module of the program: a shared object that the executable loads with
# dlopen from beside itself (or from WL_MODULE_DIR when installed), built and
# installed with the executable and carrying its build identity. It exports
# only what it marks visible (its C entry points), keeps the symbols of the
# static libraries it links to itself, and must resolve everything at link
# time. STATIC_RUNTIME links libstdc++ and libgcc in (except in sanitizer
# builds, whose runtimes need the shared ones), for a module that must load
# fast.
function(wl_add_module target file_name)
  cmake_parse_arguments(M "STATIC_RUNTIME" "" "SOURCES;LIBS" ${ARGN})
  # Each file of the program carries the build identity itself.
  add_library(${target} MODULE ${M_SOURCES} ${PROJECT_SOURCE_DIR}/src/common/build_note.cpp)
  add_dependencies(${target} wl_build_id)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${file_name} PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  if(M_STATIC_RUNTIME AND WL_SANITIZE STREQUAL "none")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${WL_MODULE_DIR})
  add_dependencies(wakelantern ${target})
endfunction()
