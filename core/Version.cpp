/*
 * Returns the PELLOR_VERSION macro, which the build must define.
 */
#include "core/Version.h"

namespace pellor {

const char* ProgramVersion()
{
    return PELLOR_VERSION;
}

} // namespace pellor
