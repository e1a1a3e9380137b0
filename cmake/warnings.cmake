add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:C>:-Wno-old-style-cast>)
# C sources do not know the C++-only warnings above.
set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS} -Wno-error")
option(WL_WERROR "Treat warnings as errors" ON)
if(WL_WERROR)
  add_compile_options(-Werror)
endif()
