#include "ErrorReport.h"

#include <unistd.h>

#include <QFont>
#include <QWidget>

#include "core/browser/MessageBox.h"

namespace pellor {

void ReportError(QWidget* owner, const std::exception& error)
{
    ReportError(owner, QString::fromUtf8(error.what()));
}

void ReportError(QWidget* owner, const QString& text)
{
    ShowMessage(owner, text, MessageButtons::Ok);
}

PellorApplication::PellorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool PellorApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportError(QApplication::activeWindow(), e);
    } catch (...) {
        ReportError(QApplication::activeWindow(), QStringLiteral("未知错误"));
    }
    return true;
}

namespace {
std::function<void()>& endHook()
{
    static std::function<void()> h;
    return h;
}
} // namespace

void SetEndApplicationHook(std::function<void()> hook)
{
    endHook() = std::move(hook);
}

void EndApplication()
{
    if (endHook()) {
        endHook()();
        return;
    }
    QCoreApplication::exit(0);
}

void PrepareWebEngine()
{
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!QCoreApplication::instance())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void InstallFontSubstitutes()
{
    // The windows are laid out for 宋体; Linux desktops carry Noto CJK instead.
    const QStringList cjk{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                          QStringLiteral("Droid Sans Fallback")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), cjk);
}

} // namespace pellor
