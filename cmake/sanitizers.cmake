# The sanitizer builds, the one place their flags are set: AddressSanitizer
# and UndefinedBehaviorSanitizer in every object of the build, with
# CELDUMP_SANITIZE (preset asan) and with CELDUMP_FUZZ (preset fuzz, which adds
# libFuzzer's instrumentation; fuzz/ links the fuzzer into its targets).
if(NOT CELDUMP_SANITIZE AND NOT CELDUMP_FUZZ)
  return()
endif()

# The first finding ends the program, and so fails its test; frame pointers
# give the findings whole stacks.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

if(CELDUMP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A debug build under the sanitizers is lightly optimised, as the sanitizers'
# documentation advises for a usable speed.
add_compile_options($<$<CONFIG:Debug>:-O1>)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # With the sanitizers' instrumentation GCC 12 takes members of the
  # std::function objects inside <regex> (the black-box harness reads the
  # failure report with it) for maybe uninitialized: a false warning from the
  # standard library's code. The build is without it.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
