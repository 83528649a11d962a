# How the WebAssembly programs of a build with cmake/wasm32-emscripten.cmake
# are started, and the OS layer's JavaScript each links (fileio/os_wasm*.js).

# `target` runs under node, as `node TARGET.js` in the folder it works in:
#   os_wasm_node.js   the file requests are node's own calls on the
#                     process's real files
#   FILESYSTEM=0      so the runtime's own file system is left out...
#   NODERAWFS         ...or, with C_LIBRARY_FILES, kept for the files a
#                     program opens through the C library (the unit tests'
#                     fixtures, the fault seam's trace, the sample volume
#                     the sample maker writes), on the real files too
#   ENVIRONMENT=node  the script runs under node only
#   SINGLE_FILE       the module is inside the script: node needs no request
#                     of its own to load it (some node releases would fetch
#                     it as a URL, and fail)
# EXIT_RUNTIME is left off: node's exit status is main's all the same, and
# with it the runtime would close the process's standard descriptors before
# node exits (on a terminal that hangs up the session while node still runs).
function(celdump_node_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "C_LIBRARY_FILES" "" "")
  set(library ${PROJECT_SOURCE_DIR}/fileio/os_wasm_node.js)
  # The path from the build's top folder, where the link runs (a $ in an
  # absolute path would be lost: see below).
  file(RELATIVE_PATH library_from_build ${PROJECT_BINARY_DIR} ${library})
  if(arg_C_LIBRARY_FILES)
    set(file_system -sNODERAWFS=1)
  else()
    set(file_system -sFILESYSTEM=0)
  endif()
  target_link_options(${target} PRIVATE ${file_system} -sENVIRONMENT=node -sSINGLE_FILE=1
                      "--js-library=${library_from_build}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${library})
endfunction()

# Every program that links the OS layer library `target`: the layer's part
# that the node program and the page share (fileio/os_wasm.js: the module's
# name, and the call a check was made from, past the runtime's trampolines),
# and return addresses (__builtin_return_address, the failure report's
# location) as offsets into the module's binary (USE_OFFSET_CONVERTER).
function(celdump_wasm_return_addresses target)
  set(library ${PROJECT_SOURCE_DIR}/fileio/os_wasm.js)
  # The path from the build's top folder, where the link runs: CMake 3.25
  # quotes a link option's $ twice, so an absolute path with a $ is lost.
  file(RELATIVE_PATH library_from_build ${PROJECT_BINARY_DIR} ${library})
  target_link_options(${target} INTERFACE -sUSE_OFFSET_CONVERTER=1 "--js-library=${library_from_build}")
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${library})
endfunction()
