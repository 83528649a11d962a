// The volume scan: one pass over "ressci.000", one listing line per entry, and
// every picture payload handed to the picture export.
#pragma once

// Runs the scan from the volume's first byte to its end. A failure leaves as an
// Exception.
void RunScan();
