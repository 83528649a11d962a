// The black-box harness, gathered: a test may include this, or only the
// parts it uses.
//   run_program.h  running the program in a folder and capturing what it did
//   programs.h     the programs under test and the systems that run them
//   report.h       reading the failure report and the listing before it
//   folders.h      the folders and their files (kVolumeName, what a run left)
#pragma once

#include "folders.h"
#include "programs.h"
#include "report.h"
#include "run_program.h"
