// celdump_faults.js under node (--pre-js): the fault seam's variables
// (testing/fault_seam.h) handed from node's environment to the program's.
// emscripten's runtime gives a program an environment of its own, a few
// made-up values, not the process's.
Module['preRun'] = [function() {
  ['CELDUMP_FAULT', 'CELDUMP_TRACE'].forEach(function(name) {
    if (process.env[name] !== undefined) ENV[name] = process.env[name];
  });
}];
