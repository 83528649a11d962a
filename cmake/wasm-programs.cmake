# How the WebAssembly programs of a build with cmake/wasm32-emscripten.cmake
# are started.

# `target` runs under node, as `node TARGET.js` in the folder it works in:
#   NODERAWFS         the file requests reach the real file system of the
#                     process (emscripten's own in-memory one is left out)
#   ENVIRONMENT=node  the script runs under node only
#   SINGLE_FILE       the module is inside the script: node needs no request
#                     of its own to load it (some node releases would fetch
#                     it as a URL, and fail)
# EXIT_RUNTIME is left off: node's exit status is main's all the same, and
# with it the runtime would close the process's standard descriptors before
# node exits (on a terminal that hangs up the session while node still runs).
function(celdump_node_program target)
  target_link_options(${target} PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sSINGLE_FILE=1)
endfunction()

# Every program that links the OS layer library `target`: return addresses
# (__builtin_return_address, the failure report's location) are offsets into
# the module's binary (USE_OFFSET_CONVERTER), and the call a check was made
# from, past the runtime's trampolines (fileio/os_wasm.js).
function(celdump_wasm_return_addresses target)
  set(library ${PROJECT_SOURCE_DIR}/fileio/os_wasm.js)
  # The path from the build's top folder, where the link runs: CMake 3.25
  # quotes a link option's $ twice, so an absolute path with a $ is lost.
  file(RELATIVE_PATH library_from_build ${PROJECT_BINARY_DIR} ${library})
  target_link_options(${target} INTERFACE -sUSE_OFFSET_CONVERTER=1 "--js-library=${library_from_build}")
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${library})
endfunction()
