#pragma once

#include <string>
#include <vector>

namespace pellor {

// The data-file and report commands of pellorctl:
//   export --store NAME --out FILE
//   import FILE
//   report KIND --store NAME --from yyyy-mm-dd --to yyyy-mm-dd [--programme 0|1|2] --out FILE.xlsx
// `args` starts with the command's name. Returns the exit code, or -1 when the command is not one
// of these.
int RunDataFileCommand(const std::vector<std::string>& args, const std::string& appDir);

// The usage lines of these commands, for pellorctl's own usage text.
const char* DataFileCommandsUsage();

} // namespace pellor
