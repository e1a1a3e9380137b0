# The build's settings that the program reads, all in one place: declared
# here as cache variables, checked, and written into one generated header,
# build_settings.h, which is the only road by which they reach the code. The
# build identity hashes that header, so a build with other settings is
# another build.

# Origin of the maker's usage service. Development builds and CI point at
# loopback; a release build must set the real origin.
set(WL_LOOPBACK_INSIGHTS_BASE "https://127.0.0.1:9")
set(WL_INSIGHTS_BASE "${WL_LOOPBACK_INSIGHTS_BASE}" CACHE STRING "HTTPS origin of the usage service")
# The self-updater's manifest address and the Base64 of the minisign public-key
# file it trusts. The defaults point at loopback and carry a key whose secret
# key was thrown away when it was made, so a default build accepts no update;
# a release build sets the maker's.
set(WL_LOOPBACK_UPDATE_ENDPOINT "https://127.0.0.1:9/wakelantern/latest.json")
set(WL_LOOPBACK_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjgwRTQ5OUM0QUFBQjI1OApSV1JZc3FwS25Fa09LTCttYW9pbm93Qyt5MzVlNTV6Q1NpL01oSHlGTVAxRVZZdG9SOUtKcWFIWgo=")
set(WL_UPDATE_ENDPOINT "${WL_LOOPBACK_UPDATE_ENDPOINT}" CACHE STRING
    "HTTPS address of the update manifest")
set(WL_UPDATE_PUBKEY "${WL_LOOPBACK_UPDATE_PUBKEY}" CACHE STRING
    "Base64 of the minisign public-key file that signs updates")
# Test builds let tests point the updater at a loopback server, a test
# certificate authority and a test key through environment variables, and put
# a page of their own into the popover; a release build turns this off, so
# that nothing but its own settings counts.
option(WL_TEST_SEAMS "Compile in the seams that tests use" ON)

# A build that carries the maker's endpoint, key or origin is one that may
# ship, and with the seams compiled in anyone who can set its environment
# could hand it another key and have it install their package. Refuse to
# configure it, rather than trust a packager to remember the switch.
set(wl_real_settings)
foreach(setting WL_UPDATE_ENDPOINT WL_UPDATE_PUBKEY WL_INSIGHTS_BASE)
  string(REPLACE "WL_" "WL_LOOPBACK_" loopback ${setting})
  if(NOT "${${setting}}" STREQUAL "${${loopback}}")
    list(APPEND wl_real_settings ${setting})
  endif()
  # Each is written into a C string as it is.
  if("${${setting}}" MATCHES "[\"\\\\]|[\r\n]")
    message(FATAL_ERROR "${setting} holds a quotation mark, a backslash or a line break")
  endif()
endforeach()
if(WL_TEST_SEAMS AND wl_real_settings)
  list(JOIN wl_real_settings ", " wl_real_settings)
  message(FATAL_ERROR
    "WL_TEST_SEAMS is on in a build with settings that are not the loopback defaults "
    "(${wl_real_settings}): the test seams would let the environment replace the update endpoint, key "
    "and certificate authority and the usage service's origin. Configure a build with "
    "real settings with -DWL_TEST_SEAMS=OFF (see Updates in README.md).")
endif()

include(GNUInstallDirs)
# The desktop and keep-awake modules sit beside the executable in the build tree
# and in this folder, relative to bin/, when installed.
set(WL_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/wakelantern")
file(RELATIVE_PATH WL_MODULE_DIR_FROM_BIN
     "/${CMAKE_INSTALL_BINDIR}" "/${WL_MODULE_DIR}")

if(WL_TEST_SEAMS)
  set(WL_TEST_SEAMS_VALUE 1)
else()
  set(WL_TEST_SEAMS_VALUE 0)
endif()
set(WL_BUILD_SETTINGS_HEADER ${CMAKE_BINARY_DIR}/generated/build_settings.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${WL_BUILD_SETTINGS_HEADER} @ONLY)
