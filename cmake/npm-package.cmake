# The npm package's folder (a WebAssembly build): the node program celdump.js
# as the package's command `celdump`, its package.json, a README for npm users
# and the licence, in ${PROJECT_BINARY_DIR}/npm-package/. tools/package.sh
# packs the folder with `npm pack` into celdump-VERSION.tgz.
#
# The package holds nothing but that one module file (the WebAssembly is
# inside it) and needs nothing but node: no dependency, no install script.
set(CELDUMP_NPM_PACKAGE_DIR ${PROJECT_BINARY_DIR}/npm-package)
configure_file(${PROJECT_SOURCE_DIR}/packaging/npm/package.json.in ${CELDUMP_NPM_PACKAGE_DIR}/package.json
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/npm/README.md.in ${CELDUMP_NPM_PACKAGE_DIR}/README.md @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CELDUMP_NPM_PACKAGE_DIR}/LICENSE COPYONLY)
add_custom_command(OUTPUT ${CELDUMP_NPM_PACKAGE_DIR}/celdump.js
  COMMAND ${CMAKE_COMMAND} -D MODULE=$<TARGET_FILE:celdump> -D TO=${CELDUMP_NPM_PACKAGE_DIR}/celdump.js
          -P ${CMAKE_CURRENT_LIST_DIR}/npm-module.cmake
  DEPENDS celdump ${CMAKE_CURRENT_LIST_DIR}/npm-module.cmake
  COMMENT "The npm package's module: ${CELDUMP_NPM_PACKAGE_DIR}/celdump.js"
  VERBATIM)
add_custom_target(npm_package ALL DEPENDS ${CELDUMP_NPM_PACKAGE_DIR}/celdump.js)
