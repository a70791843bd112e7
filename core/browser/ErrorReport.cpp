#include "ErrorReport.h"

#include <unistd.h>

#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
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

PellorApplication::PellorApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Qt's own dialogs (print, file, input) speak Chinese like the rest of the program, where the
    // machine has Qt's translations; without them they stay in English and work all the same.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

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
    // The engine's own texts (form controls such as "选择文件", its error pages) and the language
    // the pages are asked for follow this, not the machine's locale.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--lang=")) {
        flags += flags.isEmpty() ? "--lang=zh-CN" : " --lang=zh-CN";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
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
