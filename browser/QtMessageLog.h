#pragma once

#include <string>

#include <QtGlobal>

class QString;

namespace pellor {

// Qt's own messages (qWarning and the like, and the lines of the pages' JavaScript console that
// the web engine passes to them) printed on standard error as Qt prints them, but with every
// secret of the log masked (MaskSecrets): a page or a warning may quote an address that carries a
// password. Installed once at start-up; it may be installed before the application object exists.
void InstallQtMessageLog();

// The line the installed handler prints for one message, without its line end.
std::string QtMessageLine(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace pellor
