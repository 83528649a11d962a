# GoogleTest: the installed package for native builds; built from the sources
# Debian ships in /usr/src/googletest when cross-compiling.
if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET GTest::gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Not our sources: their warnings neither fail the build nor show in it
    # (GCC 12 finds -Wrestrict in the aarch64 build of Debian 12's sources).
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    target_compile_options(gtest PRIVATE -w)
    target_compile_options(gtest_main PRIVATE -w)
    # Recent GoogleTest sources define the namespaced names themselves.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
else()
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest is not installed (Debian: libgtest-dev); the tests need it. "
                        "bash tests/run-all.sh installs everything the tests need; "
                        "the program alone builds without it (cmake --preset release).")
  endif()
endif()
