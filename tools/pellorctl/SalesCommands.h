#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace pellor {

// The sales-data commands of pellorctl: "db init", "db info", "sync", "stats" (and "login"). `args`
// starts with the command word; the session is already initialised for `appDir`. Returns the exit
// code, or -1 when the command is not one of these. A password of --password-stdin is read from `in`.
int RunSalesCommand(const std::vector<std::string>& args, const std::string& appDir,
                    std::ostream& out = std::cout, std::ostream& err = std::cerr,
                    std::istream& in = std::cin);

// Usage lines of the data commands, for pellorctl's own usage text.
const char* SalesCommandsUsage();

} // namespace pellor
