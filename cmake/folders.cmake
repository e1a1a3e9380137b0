# wl_add_folders(<folder>...): add_subdirectory() for each named folder of the
# current source folder, in the order given. A named folder without a
# CMakeLists.txt, or a folder with one that is not named, stops the
# configuration: a misspelt or forgotten name must never leave code or tests
# out of the build unnoticed.
macro(wl_add_folders)
  set(_wl_named ${ARGN})
  file(GLOB _wl_present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(TRANSFORM _wl_present REPLACE "/CMakeLists.txt$" "")
  foreach(_wl_folder IN LISTS _wl_named)
    if(NOT _wl_folder IN_LIST _wl_present)
      message(FATAL_ERROR
        "${CMAKE_CURRENT_SOURCE_DIR}/${_wl_folder}: no such folder with a CMakeLists.txt")
    endif()
  endforeach()
  foreach(_wl_folder IN LISTS _wl_present)
    if(NOT _wl_folder IN_LIST _wl_named)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${_wl_folder} is not in the folder list")
    endif()
  endforeach()
  foreach(_wl_folder IN LISTS _wl_named)
    add_subdirectory(${_wl_folder})
  endforeach()
endmacro()
