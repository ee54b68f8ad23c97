# Instrumented builds. HX_SANITIZE (e.g. "address,undefined") builds everything with those
# sanitizers for `make sanitize`; HX_FUZZ builds the libFuzzer targets with clang for
# `make fuzz`, the libraries instrumented for coverage and the targets linked with the
# fuzzer's own main. An undefined-behaviour report stops the program instead of scrolling by.
set(HX_SANITIZE "" CACHE STRING "Sanitizers to build everything with, e.g. address,undefined")
option(HX_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(HX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HX_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  set(HX_SANITIZE "address,undefined" CACHE STRING "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(HX_SANITIZE)
  add_compile_options(-fsanitize=${HX_SANITIZE} -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HX_SANITIZE})
endif()
