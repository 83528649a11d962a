// The failure codes the program names. A failure code is what the pending
// failure code holds and what EInOutError carries; the I/O message table gives
// some of them a text of their own. Here are:
//   - the codes of the program's own (100 to 106);
//   - the Windows system error numbers that the program gives for failures of
//     its own (87, 206), and those it names outside the OS layer's errno table
//     (the message table, the OS layer's own answers, the fault seam of the
//     test build).
// Every other code is a Windows system error number as the OS layer gives it.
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

// Windows system error numbers named outside the OS layer's errno table.
// The file does not exist (ERROR_FILE_NOT_FOUND).
inline constexpr std::int32_t kCodeFileNotFound = 2;
// A folder on the file's path does not exist (ERROR_PATH_NOT_FOUND).
inline constexpr std::int32_t kCodePathNotFound = 3;
// No file handle left (ERROR_TOO_MANY_OPEN_FILES).
inline constexpr std::int32_t kCodeTooManyOpenFiles = 4;
// The file may not be opened or written (ERROR_ACCESS_DENIED).
inline constexpr std::int32_t kCodeAccessDenied = 5;
// A write or a create refused whole for want of room (ERROR_DISK_FULL). A
// write cut short is kCodeShortWrite, whose message is "Disk full".
inline constexpr std::int32_t kCodeNoSpaceLeft = 112;
// The device failed the request (ERROR_IO_DEVICE).
inline constexpr std::int32_t kCodeDeviceError = 1117;
