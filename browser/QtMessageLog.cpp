#include "browser/QtMessageLog.h"

#include <cstdio>

#include <QString>

#include "core/log/Log.h"

namespace pellor {

namespace {

void PrintMasked(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::string line = QtMessageLine(type, context, message) + "\n";
    // One write for the whole line, so that lines of other threads do not interleave within it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

std::string QtMessageLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // qFormatLogMessage follows QT_MESSAGE_PATTERN, as Qt's own handler does.
    return MaskSecrets(qFormatLogMessage(type, context, message).toStdString());
}

void InstallQtMessageLog()
{
    // Qt's handler would also end the process on a fatal message; Qt does that itself after the
    // installed handler returns.
    qInstallMessageHandler(PrintMasked);
}

} // namespace pellor
