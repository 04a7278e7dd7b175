# Sanitizer builds. Each is a build folder of its own, configured with one of these options:
#   BRIVANE_SANITIZE  the core, the headless host and the native suites under AddressSanitizer and
#                     UndefinedBehaviorSanitizer (any report ends the process with a failure);
#   BRIVANE_FUZZ      the core and the libFuzzer targets of fuzz/ (needs clang).
# Neither builds the windowed program or the benchmarks.
option(BRIVANE_SANITIZE "Build the core and native suites with AddressSanitizer and UBSan" OFF)
option(BRIVANE_FUZZ "Build the core and the libFuzzer targets (clang)" OFF)

set(BRIVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(BRIVANE_SANITIZE)
  add_compile_options(${BRIVANE_SANITIZER_FLAGS})
  add_link_options(${BRIVANE_SANITIZER_FLAGS})
endif()
if(BRIVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRIVANE_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(${BRIVANE_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(${BRIVANE_SANITIZER_FLAGS})
endif()
