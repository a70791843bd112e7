// A module's page as a clerk opens it, offscreen: from the click on a module button of the main
// window to the first paint of the page it asked for, against a bare QWebEngineView in the same
// process loading the same address from the same server, timed the same way. Prints "ours SECONDS"
// and "bare SECONDS" (medians) and "address URL".
//   pellor_modulepage_bench APP-DIR RUNS
// APP-DIR holds config.dll for a running platform_sim and the artwork in images/.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/Session.h"
#include "browser/WebBrowser.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "shell/MainWindow.h"
#include "widgets/TImage.h"

namespace {

// The first paint of a view's page after its load has finished: the page is on the screen.
class PagePaint : public QObject
{
public:
    explicit PagePaint(QWebEngineView* view) : m_view(view)
    {
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, this, [this](bool) { loaded = true; });
        qApp->installEventFilter(this);
    }
    ~PagePaint() override { qApp->removeEventFilter(this); }
    void reset() { loaded = painted = false; }
    bool loaded = false;
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The engine paints into its render widget, a child of the view.
        if (loaded && event->type() == QEvent::Paint && watched->isWidgetType() && m_view &&
            (watched == m_view || m_view->isAncestorOf(static_cast<QWidget*>(watched))))
            painted = true;
        return false;
    }

private:
    QPointer<QWebEngineView> m_view;
};

bool WaitFor(const std::function<bool()>& condition, int limitMs = 60000)
{
    QElapsedTimer guard;
    guard.start();
    while (!condition() && guard.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return condition();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pellor_modulepage_bench APP-DIR RUNS\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    pellor::PrepareWebEngine();
    QApplication app(argc, argv);
    pellor::InstallFontSubstitutes();
    pellor::DrawPagesInSoftwareWithoutGpu();
    pellor::InstallWindowMessageDispatcher();
    pellor::Session& s = pellor::CurrentSession();
    s.AppDir = argv[1];
    if (s.AppDir.back() != '/')
        s.AppDir += '/';
    s.ConnectionString = s.AppDir + "qzvdb.db";
    s.AppName = "Pellor";
    s.StoreName = "示范门店";
    s.UserName = "store";
    // A user without the synchronisation, so that nothing else loads the server meanwhile.
    s.UserType = "1";
    s.TerminalId = "T-BENCH";
    s.TerminalType = "2";
    const int runs = std::max(1, std::atoi(argv[2]));

    pellor::TfrmMain main;
    main.show();
    auto* page = main.findChild<pellor::WebBrowser*>(QStringLiteral("WebBrowser1"));
    QWebEngineView* view = page->view();
    // The start-up pages (the welcome page twice) first.
    WaitFor([&] { return page->hasDocument(); });
    QElapsedTimer settle;
    settle.start();
    WaitFor([&] { return settle.elapsed() > 3000; });

    QWebEngineView bare;
    bare.resize(view->size());
    bare.show();
    PagePaint barePaint(&bare);

    std::vector<double> ours, plain;
    QString address;
    const char* modules[] = {"qzv_kcgl", "qzv_jdxs"};
    for (int run = 0; run <= runs; ++run) { // run 0 warms the caches and is not counted
        pellor::TImage* button = main.moduleButton(modules[run % 2]);
        PagePaint paint(view);
        QElapsedTimer timer;
        timer.start();
        button->press();
        if (!WaitFor([&] { return paint.painted; })) {
            std::fprintf(stderr, "pellor_modulepage_bench: the module's page never painted\n");
            return 1;
        }
        const double clicked = timer.nsecsElapsed() / 1e9;
        address = view->url().toString();

        barePaint.reset();
        timer.restart();
        bare.load(view->url());
        if (!WaitFor([&] { return barePaint.painted; })) {
            std::fprintf(stderr, "pellor_modulepage_bench: the bare view's page never painted\n");
            return 1;
        }
        const double loaded = timer.nsecsElapsed() / 1e9;
        if (run > 0) {
            ours.push_back(clicked);
            plain.push_back(loaded);
        }
    }
    std::printf("ours %.6f\nbare %.6f\naddress %s\n", Median(ours), Median(plain), qPrintable(address));
    return 0;
}
