#include "scan/run.h"

#include <new>

#include "fileio/checked_file.h"
#include "fileio/failure.h"
#include "fileio/std_output.h"
#include "scan/scan.h"

int RunProgram() {
  try {
    RunScan();
    // Listing text that cannot be written at the end is a failure too.
    FlushOutput();
    CheckResult();
    return 0;
  } catch (const Exception& failure) {
    WriteFailureReport(failure);
  } catch (const std::bad_alloc&) {
    WriteFailureReport(EOutOfMemory(reinterpret_cast<const void*>(&RunScan)));
  }
  return 1;
}
