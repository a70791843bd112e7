// The statistics window as a clerk opens it, offscreen: from the click that creates it to its grid
// painted with the first page, and from a change of the start date (a filter of about an eighth
// of the table) to the grid painted again. Prints "open SECONDS" and "filter SECONDS ROWS".
//   pellor_statwindow_bench DB STORE FROM-DATE TO-DATE RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEvent>
#include <QSignalBlocker>
#include <QTableView>

#include "core/Session.h"
#include "data/stat/StatPageDirectory.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "stats/StatWindow.h"

namespace {

// Notes when the grid's viewport has painted rows.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QTableView* grid) : m_grid(grid) { grid->viewport()->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_grid->model() && m_grid->model()->rowCount() > 0)
            painted = true;
        return false;
    }

private:
    QTableView* m_grid;
};

double WaitForPaint(PaintWatch& watch, QElapsedTimer& timer)
{
    while (!watch.painted && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: pellor_statwindow_bench DB STORE FROM-DATE TO-DATE RUNS\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    pellor::PrepareWebEngine();
    QApplication app(argc, argv);
    pellor::InstallFontSubstitutes();
    pellor::InstallWindowMessageDispatcher();
    pellor::Session& s = pellor::CurrentSession();
    s.ConnectionString = argv[1];
    s.StoreName = argv[2];
    s.AppName = "Pellor";
    const QDate from = QDate::fromString(QString::fromUtf8(argv[3]), QStringLiteral("yyyy-MM-dd"));
    const QDate to = QDate::fromString(QString::fromUtf8(argv[4]), QStringLiteral("yyyy-MM-dd"));
    const int runs = std::max(1, std::atoi(argv[5]));

    std::vector<double> opens, filters;
    long long rows = 0;
    for (int run = 0; run <= runs; ++run) { // run 0 warms the caches and is not counted
        pellor::stat_page_directories::Clear();
        QElapsedTimer timer;
        timer.start();
        pellor::TfrmStat window;
        auto* grid = window.findChild<QTableView*>(QStringLiteral("AdvStringGridMain"));
        auto* startDate = window.findChild<QDateEdit*>(QStringLiteral("dtBDate"));
        auto* endDate = window.findChild<QDateEdit*>(QStringLiteral("dtEDate"));
        PaintWatch watch(grid);
        window.show();
        const double open = WaitForPaint(watch, timer);

        // The start date as the clerk picks it; the end date first, without a query of its own.
        watch.painted = false;
        {
            const QSignalBlocker quiet(endDate);
            endDate->setDate(to);
        }
        timer.restart();
        startDate->setDate(from);
        const double filter = WaitForPaint(watch, timer);
        rows = grid->model()->rowCount();
        if (run > 0) {
            opens.push_back(open);
            filters.push_back(filter);
        }
        window.hide();
    }
    std::printf("open %.6f\nfilter %.6f\nrows %lld\n", Median(opens), Median(filters), rows);
    return 0;
}
