# The npm package's folder (a WebAssembly build): the node program celdump.js
# as the package's command `celdump`, its manual page celdump.1 (npm links it
# into PREFIX/share/man/man1/ on a global install), the sample volume as
# sample/ressci.000, its package.json, a README for npm users and the
# licence, in ${PROJECT_BINARY_DIR}/npm-package/. tools/package.sh packs the
# folder with `npm pack` into celdump-VERSION.tgz.
#
# The package holds nothing but these files (the WebAssembly is inside the
# one module file) and needs nothing but node: no dependency, no install
# script.
set(CELDUMP_NPM_PACKAGE_DIR ${PROJECT_BINARY_DIR}/npm-package)
configure_file(${PROJECT_SOURCE_DIR}/packaging/npm/package.json.in ${CELDUMP_NPM_PACKAGE_DIR}/package.json
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/npm/README.md.in ${CELDUMP_NPM_PACKAGE_DIR}/README.md @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CELDUMP_NPM_PACKAGE_DIR}/LICENSE COPYONLY)
# The manual page as the Linux packages have it (cmake/packaging.cmake).
configure_file(${PROJECT_SOURCE_DIR}/docs/celdump.1.in ${CELDUMP_NPM_PACKAGE_DIR}/celdump.1 @ONLY)
add_custom_command(OUTPUT ${CELDUMP_NPM_PACKAGE_DIR}/celdump.js
  COMMAND ${CMAKE_COMMAND} -D MODULE=$<TARGET_FILE:celdump> -D TO=${CELDUMP_NPM_PACKAGE_DIR}/celdump.js
          -P ${CMAKE_CURRENT_LIST_DIR}/npm-module.cmake
  DEPENDS celdump ${CMAKE_CURRENT_LIST_DIR}/npm-module.cmake
  COMMENT "The npm package's module: ${CELDUMP_NPM_PACKAGE_DIR}/celdump.js"
  VERBATIM)
add_custom_command(OUTPUT ${CELDUMP_NPM_PACKAGE_DIR}/sample/ressci.000
  COMMAND ${CMAKE_COMMAND} -E copy ${CELDUMP_SAMPLE_VOLUME} ${CELDUMP_NPM_PACKAGE_DIR}/sample/ressci.000
  DEPENDS sample_volume ${CELDUMP_SAMPLE_VOLUME}
  COMMENT "The npm package's sample volume: ${CELDUMP_NPM_PACKAGE_DIR}/sample/ressci.000"
  VERBATIM)
add_custom_target(npm_package ALL
  DEPENDS ${CELDUMP_NPM_PACKAGE_DIR}/celdump.js ${CELDUMP_NPM_PACKAGE_DIR}/sample/ressci.000)
