#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pellor {

// `pellorctl status [--json]`: the state of this terminal for each account whose data folder the
// caller can read (every account's under root): the data folder, the store and terminal of its
// last login, its last synchronisation, the database's schema version, rows and set-aside records,
// and the last error of its logs. With `appDir` (pellorctl --app-dir), that folder alone. Reads only:
// nothing is created, seeded or logged.
int StatusCommand(const std::vector<std::string>& args, const std::string& programDir,
                  const std::string& appDir, std::ostream& out);

} // namespace pellor
