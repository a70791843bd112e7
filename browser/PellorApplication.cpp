#include "browser/PellorApplication.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "browser/ErrorReport.h"

namespace pellor {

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
        ShowErrorReport(QApplication::activeWindow(), e);
    } catch (...) {
        ShowErrorReport(QApplication::activeWindow(), QStringLiteral("未知错误"));
    }
    return true;
}

} // namespace pellor
