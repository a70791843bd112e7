/*
 * Turns an exception into the sentence a clerk sees, and shows it in an OK box after logging the
 * exception's what() text. TextForUser tries the error's own sentence first, with secrets masked.
 * Then it tries fixed sentences for image and network errors, and otherwise points to the log
 * file. EndApplication logs, then either calls the hook or ends the event loop.
 */
#include "browser/ErrorReport.h"

#include <QCoreApplication>

#include "browser/MessageBox.h"
#include "core/FailureReason.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/log/Log.h"
#include "core/net/Http.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

namespace {

// The error's own sentence for the clerk, or "" when it has none.
std::string OwnSentence(const std::exception& error)
{
    // Config, database and user-facing errors are checked in that order; one whose sentence is
    // empty falls through to the next check.
    if (const auto* config = dynamic_cast<const ConfigError*>(&error); config && !config->forUser().empty())
        return config->forUser();
    if (const auto* database = dynamic_cast<const DatabaseError*>(&error);
        database && !database->forUser().empty())
        return database->forUser();
    if (const auto* facing = dynamic_cast<const UserFacingError*>(&error);
        facing && !facing->reason().empty())
        return facing->reason();
    return {};
}

} // namespace

QString TextForUser(const std::exception& error)
{
    // A sentence may quote what the error met (an address, a value of config.dll): the box masks
    // the secrets the log masks.
    if (const std::string own = OwnSentence(error); !own.empty())
        return QString::fromStdString(MaskSecrets(own));
    if (const auto* image = dynamic_cast<const ImageError*>(&error))
        return QStringLiteral("无法读取图片文件 %1 。").arg(QString::fromStdString(image->path()));
    if (dynamic_cast<const NetError*>(&error))
        return QStringLiteral("无法访问平台服务器，请检查网络连接后重试。");
    // Without a log path the general sentence names no file.
    const std::string log = LogPath();
    return log.empty()
               ? QStringLiteral("操作未能完成。")
               : QStringLiteral("操作未能完成，原因已记入日志文件 %1 。").arg(QString::fromStdString(log));
}

void ShowErrorReport(QWidget* owner, const std::exception& error)
{
    // Logged before the modal box opens, so the detail is recorded even while the box waits.
    LogError(error.what());
    ShowErrorReport(owner, TextForUser(error));
}

void ShowErrorReport(QWidget* owner, const QString& text)
{
    ShowMessage(owner, text, MessageButtons::Ok);
}

void EndApplication()
{
    LogInfo("exit");
    // When a hook is set it takes the place of exiting, and the event loop keeps running.
    if (g_endApplicationHook) {
        g_endApplicationHook();
        return;
    }
    QCoreApplication::exit(0);
}

} // namespace pellor
