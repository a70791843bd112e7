#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pellor {

// The system journal's own socket protocol, so that a fleet's log shipping (journald remote,
// rsyslog) collects the client's errors with every other service's. A journal namespace of its own
// is chosen with PELLOR_JOURNAL_NAMESPACE (journald's LogNamespace=), the default journal otherwise.
// Sending never blocks and never fails the caller: without a journal the entry is simply not kept.
// `fields` are further "NAME", "value" pairs (names in upper case, as the journal wants them).
// Returns whether the journal took the entry.
bool SendToJournal(int priority, const std::string& message,
                   const std::vector<std::pair<std::string, std::string>>& fields);

// The socket SendToJournal writes to.
std::string JournalSocketPath();

} // namespace pellor
