#pragma once

#include "core/Session.h"

namespace pellor::test {

// The process has one session; a test that changes it gets it back as it was when the test ends.
class SavedSession
{
public:
    SavedSession() : m_saved(CurrentSession()) {}
    ~SavedSession() { CurrentSession() = m_saved; }
    SavedSession(const SavedSession&) = delete;
    SavedSession& operator=(const SavedSession&) = delete;

private:
    Session m_saved;
};

} // namespace pellor::test
