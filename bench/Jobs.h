#pragma once

#include <string>
#include <vector>

namespace pellor::bench {

// `pellor_bench job NAME ARGS...`: runs one measured job in this process and returns the exit
// code. Jobs that time themselves print their seconds on stdout.
int RunJob(const std::vector<std::string>& args);

} // namespace pellor::bench
