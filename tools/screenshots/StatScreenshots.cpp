// Draws the statistics window (with a few hundred records) and the progress window offscreen and
// saves them as PNG files, for a person to look at:  stats_screenshots <folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QTableView>

#include "core/Session.h"
#include "core/text/DateTime.h"
#include "data/db/SalesDatabase.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "dataui/ProgressWindow.h"
#include "stats/StatWindow.h"

using namespace pellor;

// Writes 340 sample sales into a new database in the folder and commits them before any window is
// built, then saves pictures of the statistics window, its chart, its last page and the progress
// window.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: stats_screenshots <folder>\n");
        return 2;
    }
    const std::string folder = std::filesystem::absolute(argv[1]).string() + "/";
    std::filesystem::create_directories(folder);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    InstallWindowMessageDispatcher();
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    CurrentSession().AppDir = folder;
    CurrentSession().ConnectionString = folder + "qzvdb.db";
    CurrentSession().StoreName = "阳光家电城";
    CurrentSession().AppName = "家电下乡 以旧换新 终端门店系统";
    // The old database file is removed first, so records from an earlier run do not remain beside
    // these.
    std::filesystem::remove(CurrentSession().ConnectionString);
    {
        Database db(CurrentSession().ConnectionString);
        Transaction transaction(db);
        const char* categories[] = {"冰箱", "彩电", "洗衣机", "空调", "手机", "电脑", "热水器"};
        const char* brands[] = {"海尔", "美的", "长虹", "格力", "海信", "TCL"};
        DateTime today = Now();
        // Midnight today; each sale time below is counted from it.
        today.hour = today.minute = today.second = 0;
        for (int i = 0; i < 340; ++i) {
            SalesRecord r;
            r.gid = 2000 + i;
            r.StoreName = CurrentSession().StoreName;
            // The second modulo, 5, 6 or 7 by i % 3, makes the later categories rarer: index 6
            // comes only when i % 3 == 2. For example, i = 13 gives (91 + 2) % 7 = 2, then 2 % 6 =
            // 2, so 洗衣机.
            r.category = categories[(i * 7 + i / 5) % 7 % ((i % 3) + 5)];
            r.brand = brands[(i * 5) % 6];
            // The number runs from 1000 to 1899; for i = 1 the model is TCL-1037W.
            r.model = std::string(brands[(i * 5) % 6]) + "-" + std::to_string(1000 + (i * 37) % 900) + "W";
            r.saleTime = FormatDateTime(
                FromSeconds(ToSeconds(today) - (i % 8) * 86400LL + 8 * 3600 + (i * 97) % 36000));
            // Prices run from 999 to 4998, with .5 added on odd i; for i = 1 the price is 1130.5.
            r.unitPrice = 999 + (i * 131) % 4000 + (i % 2 ? 0.5 : 0);
            r.programme = i % 3 ? ProgrammeJdxx : ProgrammeYjhx;
            // Every 11th record, 31 in all, is returned at 10:00 today.
            if (i % 11 == 0)
                r.returnTime = FormatDateTime(FromSeconds(ToSeconds(today) + 10 * 3600));
            InsertSale(db, r);
        }
        transaction.commit();
    }

    TfrmStat window;
    window.show();
    // Lets the pending layout and painting happen before the grab.
    QApplication::processEvents();
    window.grab().save(QString::fromStdString(folder + "stat_window.png"));

    // The window as a terminal's 1024 × 768 screen shows it: centred, with its charts opened beside.
    {
        const QSize screenSize(1024, 768);
        QPixmap screen(screenSize);
        screen.fill(QColor(58, 110, 165));
        const QPoint windowAt((screenSize.width() - window.width()) / 2,
                              (screenSize.height() - window.height()) / 2);
        QPainter painter(&screen);
        painter.drawPixmap(windowAt, window.grab());
        painter.end();
        screen.save(QString::fromStdString(folder + "stat_window_1024x768.png"));
        window.btnChartClick();
        QApplication::processEvents();
        QPainter withChart(&screen);
        auto* chartWindow = window.findChild<QDialog*>(QStringLiteral("ChartWindow"));
        // The chart is aligned 6 px inside the window's right edge and 31 px below its top, and
        // kept from going past the screen's left edge.
        const QPoint chartAt(std::max(0, windowAt.x() + window.width() - chartWindow->width() - 6),
                             windowAt.y() + 31);
        withChart.drawPixmap(chartAt, chartWindow->grab());
        withChart.end();
        screen.save(QString::fromStdString(folder + "stat_window_1024x768_charts.png"));
        window.btnChartClick();
    }
    // The handler is given the pane named RzStatus_Last, and what it shows is saved as the last
    // page.
    window.RzStatus_FirstPageClick(window.findChild<StatusPane*>(QStringLiteral("RzStatus_Last")));
    QApplication::processEvents();
    window.grab().save(QString::fromStdString(folder + "stat_window_last_page.png"));

    // The statistics report of the same filter, written where the screenshots go; its path is
    // printed instead of opening it.
    SetReportFolder(QString::fromStdString(folder));
    // The opener only prints the path and reports success.
    SetReportOpener([](const QString& path) {
        std::printf("report %s\n", path.toUtf8().constData());
        return true;
    });
    window.popXSTJClick();
    window.popXSMXClick();

    TfrmProgressBar progress;
    progress.show();
    progress.onJobProgress(45);
    QApplication::processEvents();
    progress.grab().save(QString::fromStdString(folder + "progress_window.png"));
    // The bar is set to 45 for the picture and only then to 100.
    progress.onJobProgress(100);
    std::printf("%s\n", folder.c_str());
    return 0;
}
