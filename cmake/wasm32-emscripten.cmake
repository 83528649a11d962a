# Build for WebAssembly with emscripten (Debian: emscripten), through the
# platform file that emscripten ships for CMake; the test programs run under
# node (Debian: nodejs).
#
# Debian's em++ runs its JavaScript optimiser under node with the acorn parser
# of node-acorn, which node finds only through NODE_PATH=/usr/share/nodejs:
# the presets set it (CMakePresets.json, preset wasm).
#
# Every program of the build: C++ exceptions (emscripten leaves them out
# unless asked, at compile and at link time: the compile flag is the top
# CMakeLists.txt's, where no CMAKE_CXX_FLAGS of a preset or a command line can
# take it away), and a memory of fixed size, set
# once at start and never grown: 32 MiB holds the 16 MiB pixel buffer, the
# other static storage, a stack of 5 MiB and a heap of the rest (the failure
# classes, the tests' own). The stack's size is set, not left to emscripten:
# its default went from 5 MiB to 64 KiB between releases, too small for the
# tests' buffers (TOTAL_STACK is its name in every release; newer ones call it
# STACK_SIZE too). How the programs are started (node, a browser) is each
# program's own choice (cmake/wasm-programs.cmake).
find_program(CELDUMP_EMXX NAMES em++)
find_program(CELDUMP_EMCC NAMES emcc)
find_program(CELDUMP_EM_CONFIG NAMES em-config)
if(NOT CELDUMP_EMXX OR NOT CELDUMP_EMCC OR NOT CELDUMP_EM_CONFIG)
  message(FATAL_ERROR "emscripten (em++, emcc, em-config) was not found. On Debian: apt-get install emscripten")
endif()
execute_process(COMMAND ${CELDUMP_EM_CONFIG} EMSCRIPTEN_ROOT OUTPUT_VARIABLE CELDUMP_EMSCRIPTEN_ROOT
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE celdump_no_root)
set(celdump_platform ${CELDUMP_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
if(NOT celdump_no_root EQUAL 0 OR NOT EXISTS ${celdump_platform})
  message(FATAL_ERROR "emscripten's platform file for CMake was not found (em-config EMSCRIPTEN_ROOT "
                      "gave '${CELDUMP_EMSCRIPTEN_ROOT}'). On Debian: apt-get install emscripten")
endif()
set(CMAKE_C_COMPILER ${CELDUMP_EMCC} CACHE FILEPATH "emscripten's emcc")
set(CMAKE_CXX_COMPILER ${CELDUMP_EMXX} CACHE FILEPATH "emscripten's em++")

include(${CMAKE_CURRENT_LIST_DIR}/cross-build.cmake)
find_program(CELDUMP_NODE NAMES node nodejs)
celdump_cross_emulator(CELDUMP_NODE
  "node was not found; it runs the WebAssembly test programs. On Debian: apt-get install nodejs"
  ${CELDUMP_NODE})

include(${celdump_platform})

set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fexceptions -sINITIAL_MEMORY=33554432 -sALLOW_MEMORY_GROWTH=0 -sTOTAL_STACK=5242880")
