# Puts the page's folder together (cmake -P, from web/CMakeLists.txt), file by
# file as web/page_files.txt (FILES) lists them:
#   MODULE        the module's script (celdump-module.js)
#   SOURCE        web/
#   PAGE          the page's folder
#   NODE          node, which makes the page's table of failure messages and
#                 the README as a page (README.html)
#   README        the README, whose table in "When something goes wrong" it is
#   SAMPLE        the demo's sample volume, made by tools/make_sample_volume
#
# The worker's script, celdump-worker.js, is one function, celdumpWorkerCode:
# the module's code, then web/worker.js. The page loads it as a plain script
# and starts the worker from that function's text, so no file of the folder
# is ever fetched. The sample volume is a script too, celdump-sample.js, its
# bytes in hexadecimal, for the same reason. index.html loads the list's
# scripts, in its order, where its line "<!-- the page's scripts -->" is.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${PAGE})
file(STRINGS ${FILES} lines REGEX "^[^#]")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  list(APPEND names ${name})
endforeach()
# The folder holds the list's files and nothing else (the page's zip is the
# folder as it is): a file an earlier list named goes.
file(GLOB present RELATIVE ${PAGE} ${PAGE}/*)
foreach(name IN LISTS present)
  if(NOT name IN_LIST names)
    file(REMOVE_RECURSE ${PAGE}/${name})
  endif()
endforeach()
set(scripts "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([^ ]+) +([^ ]+)$" matched "${line}")
  set(name ${CMAKE_MATCH_1})
  set(from ${CMAKE_MATCH_2})
  if(name MATCHES "\\.js$")
    string(APPEND scripts "<script src=\"${name}\"></script>\n")
  endif()
  if(from MATCHES "^web/(.+)$")
    file(COPY_FILE ${SOURCE}/${CMAKE_MATCH_1} ${PAGE}/${name})
  elseif(from STREQUAL "README.md")
    file(COPY_FILE ${README} ${PAGE}/${name})
  elseif(name STREQUAL "celdump-worker.js")
    file(READ ${MODULE} module)
    file(READ ${SOURCE}/worker.js worker)
    file(WRITE ${PAGE}/${name}
      "// celdump as WebAssembly, and the worker that runs it (web/worker.js).\n"
      "// Made by the build from the program's sources; the page runs this\n"
      "// function's text as its worker.\n"
      "function celdumpWorkerCode() {\n" "${module}" "\n" "${worker}" "}\n")
  elseif(name STREQUAL "celdump-messages.js")
    execute_process(COMMAND ${NODE} ${SOURCE}/messages_from_readme.mjs ${README} ${PAGE}/${name}
                    COMMAND_ERROR_IS_FATAL ANY)
  elseif(name STREQUAL "README.html")
    execute_process(COMMAND ${NODE} ${SOURCE}/readme_to_html.mjs ${README} ${PAGE}/${name}
                    COMMAND_ERROR_IS_FATAL ANY)
  elseif(name STREQUAL "celdump-sample.js")
    file(READ ${SAMPLE} hex HEX)
    string(LENGTH "${hex}" length)
    set(rows "")
    foreach(row_at RANGE 0 ${length} 128)
      string(SUBSTRING "${hex}" ${row_at} 128 row)
      if(NOT row STREQUAL "")
        string(APPEND rows "    '${row}',\n")
      endif()
    endforeach()
    file(WRITE ${PAGE}/${name}
      "// The demo's sample volume (tools/make_sample_volume), byte for byte in\n"
      "// hexadecimal: the volume the page's button runs. Made by the build.\n"
      "'use strict';\n\n"
      "const celdumpSample = Object.freeze({\n"
      "  name: 'sample.000',\n"
      "  hex: [\n" "${rows}" "  ].join(''),\n"
      "});\n")
  else()
    message(FATAL_ERROR "web/page_files.txt: ${name} is made, but this script does not know how")
  endif()
endforeach()
# index.html with the page's scripts where its line says.
file(READ ${SOURCE}/index.html page)
string(FIND "${page}" "<!-- the page's scripts -->\n" at)
if(at LESS 0)
  message(FATAL_ERROR "web/index.html has no line \"<!-- the page's scripts -->\"")
endif()
string(REPLACE "<!-- the page's scripts -->\n" "${scripts}" page "${page}")
file(WRITE ${PAGE}/index.html "${page}")
