if(WL_SANITIZE STREQUAL "address")
  set(_wl_san -fsanitize=address,undefined -fno-sanitize-recover=all
              -fno-omit-frame-pointer)
elseif(WL_SANITIZE STREQUAL "thread")
  set(_wl_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT WL_SANITIZE STREQUAL "none")
  message(FATAL_ERROR "WL_SANITIZE must be none, address or thread")
endif()
if(DEFINED _wl_san)
  # -O1 and line tables only: the sanitizer builds compile about twice as fast
  # and their reports still name files and lines.
  add_compile_options(${_wl_san} -O1 -g1)
  add_link_options(${_wl_san})
endif()
