# One static library per source directory. Sources are picked up by glob, so adding a
# file needs no CMake edit. Files named *_sse2.cpp, *_ssse3.cpp, *_sse41.cpp, *_avx.cpp,
# *_avx2.cpp and *_avx512.cpp are compiled for that instruction set only; callers choose
# among them at run time from CPUID.
function(hx_simd_flags sources)
  foreach(src IN LISTS ${sources})
    if(src MATCHES "_sse2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse2")
    elseif(src MATCHES "_ssse3\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
    elseif(src MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1;-mssse3")
    elseif(src MATCHES "_pclmul\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1;-mssse3;-mpclmul")
    elseif(src MATCHES "_avx\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx")
    elseif(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    elseif(src MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx2;-mfma")
    endif()
  endforeach()
endfunction()

# hx_library(<name> [DEPS <targets>...]) builds the sources of the current directory.
function(hx_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A directory whose first sources have not landed yet still yields a library.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "// no sources yet\n")
  endif()
  hx_simd_flags(srcs)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${HX_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Link libraries whole, so that registrations made by static initialisers are kept. The
# libraries are also linked normally for their include paths and their own dependencies.
function(hx_link_whole target)
  set(files)
  foreach(lib IN LISTS ARGN)
    list(APPEND files "$<TARGET_FILE:${lib}>")
  endforeach()
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${files} -Wl,--no-whole-archive ${ARGN})
  add_dependencies(${target} ${ARGN})
endfunction()

# The .cpp files of the current directory; with RECURSE, of its sub-folders too.
macro(hx_glob_sources out recurse)
  if(${recurse})
    file(GLOB_RECURSE ${out} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB ${out} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
endmacro()

# hx_tests(<name> [RECURSE] LIBS <libs>...) builds one GoogleTest executable from the .cpp
# files of the current test directory (and its family sub-folders with RECURSE) and
# registers its cases with CTest.
function(hx_tests name)
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS" ${ARGN})
  hx_glob_sources(srcs ARG_RECURSE)
  if(NOT srcs)
    return()
  endif()
  hx_simd_flags(srcs)
  add_executable(${name} ${srcs})
  hx_link_whole(${name} ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE hx_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "HX_TEST_DATA=${HX_TEST_DATA}")
endfunction()

# hx_bench(<name> [RECURSE] LIBS <libs>...) builds one Google Benchmark executable per
# directory (with RECURSE, including its family sub-folders).
function(hx_bench name)
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS" ${ARGN})
  hx_glob_sources(srcs ARG_RECURSE)
  if(NOT srcs)
    return()
  endif()
  hx_simd_flags(srcs)
  add_executable(${name} ${srcs})
  hx_link_whole(${name} ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main)
endfunction()

# hx_layer_check(<library>) links the library whole into a shared object that may use only
# the libraries it declares, so that a call into a higher layer fails the build.
function(hx_layer_check lib)
  # Sanitized code refers to the type information of classes of higher layers (UBSan's vptr
  # check); the plain build keeps the layers.
  if(HX_SANITIZE)
    return()
  endif()
  get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${lib}_layer_check.cpp)
  file(WRITE ${stub} "// links ${lib} alone\n")
  add_library(${lib}_layer_check SHARED ${stub})
  target_link_libraries(${lib}_layer_check PRIVATE -Wl,--no-undefined
                        -Wl,--whole-archive $<TARGET_FILE:${lib}> -Wl,--no-whole-archive ${deps})
  add_dependencies(${lib}_layer_check ${lib})
endfunction()
