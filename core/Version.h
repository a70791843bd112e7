#pragma once

namespace pellor {

// The version of this build ("1.0"), as the package carries it.
const char* ProgramVersion();

} // namespace pellor
