/*
 * Turns a failure code into readable text for test messages, joining its number, a name looked up
 * in a constant table and the message from IoMessage. Both ways of printing a TCode go through
 * CodeName, so they give the same text.
 */
#include "testing/failure_code_name.h"

#include "fileio/failure.h"
#include "fileio/failure_codes.h"

namespace {

struct TCodeName {
  std::int32_t code;
  const char* name;
};

// The codes the program gives: the Windows system error numbers (as the OS
// layers give them, and the program's own 87 and 206), and the program's own
// codes under the names fileio/failure_codes.h gives them.
constexpr TCodeName kCodeNames[] = {
    {kCodeFileNotFound, "ERROR_FILE_NOT_FOUND"},
    {kCodePathNotFound, "ERROR_PATH_NOT_FOUND"},
    {kCodeTooManyOpenFiles, "ERROR_TOO_MANY_OPEN_FILES"},
    {kCodeAccessDenied, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {19, "ERROR_WRITE_PROTECT"},
    {31, "ERROR_GEN_FAILURE"},
    {32, "ERROR_SHARING_VIOLATION"},
    {80, "ERROR_FILE_EXISTS"},
    {kCodeBadCount, "ERROR_INVALID_PARAMETER"},
    {kCodeNoSpaceLeft, "ERROR_DISK_FULL"},
    {131, "ERROR_NEGATIVE_SEEK"},
    {kCodeNameTooLong, "ERROR_FILENAME_EXCED_RANGE"},
    {223, "ERROR_FILE_TOO_LARGE"},
    {232, "ERROR_NO_DATA"},
    {233, "ERROR_PIPE_NOT_CONNECTED"},
    {433, "ERROR_NO_SUCH_DEVICE"},
    {kCodeDeviceError, "ERROR_IO_DEVICE"},
    {1921, "ERROR_CANT_RESOLVE_FILENAME"},
    {kCodeShortRead, "kCodeShortRead"},
    {kCodeShortWrite, "kCodeShortWrite"},
    {kCodeNotOpen, "kCodeNotOpen"},
    {kCodeNoStdOutput, "kCodeNoStdOutput"},
    {kCodeBadNumber, "kCodeBadNumber"},
};

}  // namespace

std::string CodeName(std::int32_t code) {
  // Zero returns before the lookup, so success carries neither a name nor a message.
  if (code == 0) return "0 (no failure)";
  char scratch[kIoMessageRoom];
  const std::string message = IoMessage(code, scratch);
  // The first matching row wins; a code entered twice would show only the earlier name.
  for (const TCodeName& row : kCodeNames) {
    if (row.code == code) return std::to_string(code) + " (" + row.name + ": " + message + ")";
  }
  // A code without a row still prints, just without a name: 7 gives "7 (", its message and ")".
  return std::to_string(code) + " (" + message + ")";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in TCode's namespace.
void PrintTo(const TCode& code, std::ostream* out) {
  *out << CodeName(code.value);
}

std::ostream& operator<<(std::ostream& out, const TCode& code) {
  return out << CodeName(code.value);
}
