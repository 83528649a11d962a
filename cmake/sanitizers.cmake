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

# GCC's flow analysis reads the sanitizers' instrumentation as paths the code
# cannot take, and warns about them; the same code builds without a warning
# in the other builds, where these warnings stay on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The std::function members inside <regex> (the black-box harness reads the
  # failure report with it) taken for maybe uninitialized.
  add_compile_options(-Wno-maybe-uninitialized)
  # A vector resized to its size less 100 (picture_test.cpp) taken for a fill
  # of almost 2^64 bytes, beyond any object (stringop-overflow) and past the
  # end of the vector's memory (array-bounds).
  add_compile_options(-Wno-stringop-overflow -Wno-array-bounds)
endif()
