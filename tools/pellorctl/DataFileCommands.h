#pragma once

#include <string>
#include <vector>

namespace pellor {

// The data-file and report commands of pellorctl:
//   export --store NAME --out FILE
//   import FILE [--progress]
//   report KIND --store NAME --from yyyy-mm-dd --to yyyy-mm-dd [--programme 0|1|2] --out FILE.xlsx
//   [--progress]
// Progress goes to standard error, on a terminal or with --progress; standard output holds the result.
// `args` starts with the command's name. Returns the exit code, or -1 when the command is not one
// of these.
int RunDataFileCommand(std::vector<std::string> args, const std::string& appDir);

// The usage lines of these commands, for pellorctl's own usage text.
const char* DataFileCommandsUsage();

} // namespace pellor
