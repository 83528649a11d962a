// celdump: lists the entries of the resource volume "ressci.000" in the
// working directory and writes every cel of every picture in it as a bitmap
// file. Takes no arguments; exit status 0 after a complete scan, 1 after the
// failure report.
#include <new>

#include "fileio/checked_file.h"
#include "fileio/failure.h"
#include "fileio/os.h"
#include "fileio/std_output.h"
#include "scan/scan.h"

int main() {
  os::StartUp();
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
