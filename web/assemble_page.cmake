# Puts the page's folder together (cmake -P, from web/CMakeLists.txt):
#   MODULE        the module's script (celdump-module.js)
#   SOURCE        web/
#   NODE_MODULES  the npm packages of web/package-lock.json
#   PAGE          the page's folder
#   NODE          node, which makes the page's table of failure messages
#   README        the README, whose table in "When something goes wrong" it is
#
# The worker's script, celdump-worker.js, is one function, celdumpWorkerCode:
# the module's code, then web/worker.js. The page loads it as a plain script
# and starts the worker from that function's text, so no file of the folder
# is ever fetched.
file(MAKE_DIRECTORY ${PAGE})
file(READ ${MODULE} module)
file(READ ${SOURCE}/worker.js worker)
file(WRITE ${PAGE}/celdump-worker.js
  "// celdump as WebAssembly, and the worker that runs it (web/worker.js).\n"
  "// Made by the build from the program's sources; the page runs this\n"
  "// function's text as its worker.\n"
  "function celdumpWorkerCode() {\n" "${module}" "\n" "${worker}" "}\n")
file(COPY_FILE ${SOURCE}/index.html ${PAGE}/index.html)
file(COPY_FILE ${SOURCE}/page.css ${PAGE}/page.css)
file(COPY_FILE ${SOURCE}/page-state.js ${PAGE}/celdump-state.js)
file(COPY_FILE ${SOURCE}/page-view.js ${PAGE}/celdump-view.js)
file(COPY_FILE ${SOURCE}/page.js ${PAGE}/celdump-page.js)
file(COPY_FILE ${SOURCE}/report_explained.js ${PAGE}/celdump-report.js)
file(COPY_FILE ${SOURCE}/status_text.js ${PAGE}/celdump-status-text.js)
execute_process(COMMAND ${NODE} ${SOURCE}/messages_from_readme.mjs ${README} ${PAGE}/celdump-messages.js
                COMMAND_ERROR_IS_FATAL ANY)
# The zip library's browser build, with its licence.
file(COPY_FILE ${NODE_MODULES}/fflate/umd/index.js ${PAGE}/fflate.js)
file(COPY_FILE ${NODE_MODULES}/fflate/LICENSE ${PAGE}/fflate-LICENSE.txt)
