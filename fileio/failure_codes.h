// The failure codes of the program's own, beside the Windows system error
// numbers that the OS layer gives (2 file not found, 5 access denied, 131
// negative seek, ...). A failure code is what the pending failure code holds
// and what EInOutError carries; the I/O message table gives some of them a
// text of their own.
#pragma once

#include <cstdint>

// A read that delivered fewer bytes than asked (the checked file).
inline constexpr std::int32_t kCodeShortRead = 100;
// A write that took fewer bytes than given (the checked file, standard output).
inline constexpr std::int32_t kCodeShortWrite = 101;
// An operation on a checked file that is not open.
inline constexpr std::int32_t kCodeNotOpen = 103;
// No usable standard output (the OS layer's OpenStdOutput).
inline constexpr std::int32_t kCodeNoStdOutput = 105;
// Text input that is not a number (the program reads none).
inline constexpr std::int32_t kCodeBadNumber = 106;
// A count that is negative or larger than the caller's space (the Windows
// number for an invalid parameter). Nothing is transferred.
inline constexpr std::int32_t kCodeBadCount = 87;
// A name longer than the checked file holds (the Windows number for a name
// too long).
inline constexpr std::int32_t kCodeNameTooLong = 206;
