// The run of the program after its start-up: the scan, the listing written
// out, and for a failure the failure report.
#pragma once

// Runs the scan to its end and returns the exit status: 0 after a complete
// scan, 1 after a failure, whose report is then written to standard output.
// Every failure ends here; none leaves as an exception. The process start-up
// (os::StartUp) comes first, once.
int RunProgram();
