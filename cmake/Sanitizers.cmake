# PLIMSOLL_SANITIZE: a comma-separated list of sanitizers that every target of the build is
# compiled and linked with, e.g. "address,undefined" (build-asan) or "thread" (build-tsan).
# The run-time options and the suppression files (tools/sanitizers/) are set by the
# environment: see tools/scripts/sanitizers.sh and the asan/tsan presets.
set(PLIMSOLL_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")

if(PLIMSOLL_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${PLIMSOLL_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    if(NOT _s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "PLIMSOLL_SANITIZE: unknown sanitizer '${_s}'")
    endif()
  endforeach()
  if("thread" IN_LIST _sanitizers AND ("address" IN_LIST _sanitizers OR "leak" IN_LIST _sanitizers))
    message(FATAL_ERROR "PLIMSOLL_SANITIZE: thread cannot be combined with address or leak")
  endif()
  set(_flags -fsanitize=${PLIMSOLL_SANITIZE} -fno-omit-frame-pointer)
  if("undefined" IN_LIST _sanitizers)
    # Every undefined-behaviour finding ends the test that hit it instead of scrolling past.
    list(APPEND _flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${_flags})
  add_link_options(${_flags})
  message(STATUS "Sanitizers: ${PLIMSOLL_SANITIZE}")
endif()

# PLIMSOLL_FUZZ: the fuzz targets of tests/fuzz become libFuzzer programs (clang only; built by
# tools/scripts/fuzz.sh in build-fuzz/ together with PLIMSOLL_SANITIZE=address,undefined). Every
# other target gets the coverage instrumentation that guides the fuzzer.
option(PLIMSOLL_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(PLIMSOLL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PLIMSOLL_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
