# The npm package's one module file (cmake -P, from cmake/npm-package.cmake):
#   MODULE  the node program (celdump.js of the build)
#   TO      the package's copy of it
# The same script with a first line that tells a system to run it with node:
# npm links the package's command to this file (on Windows it writes a
# wrapper that reads that line).
file(READ ${MODULE} module)
file(WRITE ${TO} "#!/usr/bin/env node\n" "${module}")
