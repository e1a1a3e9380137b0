add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # A build setting tested with #if (WL_TEST_SEAMS) in a file that forgot
  # build_settings.h would quietly read as 0.
  -Wundef)
option(WL_WERROR "Treat warnings as errors" ON)
if(WL_WERROR)
  add_compile_options(-Werror)
endif()
