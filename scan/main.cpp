// celdump: lists the entries of the resource volume "ressci.000" in the
// working directory and writes every cel of every picture in it as a bitmap
// file. Takes no arguments; exit status 0 after a complete scan, 1 after the
// failure report.
#include "fileio/os.h"
#include "scan/run.h"

int main() {
  os::StartUp();
  return RunProgram();
}
