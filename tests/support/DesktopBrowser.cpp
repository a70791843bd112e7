/*
 * Registers this object as the desktop's handler for http, https and file addresses while it
 * lives, so each of those addresses reaches its open slot.
 */
#include "tests/support/DesktopBrowser.h"

#include <QDesktopServices>

namespace pellor::test {

namespace {
constexpr const char* Schemes[] = {"http", "https", "file"};
}

DesktopBrowser::DesktopBrowser()
{
    // "open" names the slot by text, so renaming the slot stops its calls without a compile error.
    for (const char* scheme : Schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

DesktopBrowser::~DesktopBrowser()
{
    for (const char* scheme : Schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

} // namespace pellor::test
