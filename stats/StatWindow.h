#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <QLabel>
#include <QString>

#include "data/stat/StatFilter.h"
#include "data/stat/StatQueries.h"
#include "widgets/TImage.h"

class QComboBox;
class QDateEdit;
class QMenu;
class QAction;
class QPushButton;
class QTableView;

namespace pellor {

class StatGridModel;
class StatChart;
class WindowChrome;

// ---- Kept between openings of the statistics window (only one is ever open: it is modal). ----
// CurrentPage and PageCount of the grid.
StatPaging& StatPagingState();
// The condition of the current filter, also handed to the report jobs.
StatFilter& CurrentStatFilter();

// A pane of the status bar under the grid. The paging panes carry their Tag (1 first, 2 previous,
// 3 next, 4 last) and react to a click.
class StatusPane : public QLabel
{
    Q_OBJECT
public:
    StatusPane(const QString& name, const QString& text, int width, QWidget* parent);
    int Tag = 0;

signals:
    void click(pellor::StatusPane* sender);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A report command in the filter group's caption strip: underlined text that runs its report on a
// click, on Space or Enter, and on the press action of assistive technology, which finds it as a
// link.
class ReportLink : public QLabel
{
    Q_OBJECT
public:
    ReportLink(const QString& name, const QString& text, QWidget* parent);

    // What a click does.
    void press() { emit activated(); }

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The store's statistics window: browses the local sales and return records, one hundred a page,
// newest first, filtered by a date range and a programme, with charts of the filter on demand;
// starts the three spreadsheet reports of the same filter. The main window creates it without
// an owner, runs it modally and destroys it. Its controls carry their names as object names
// (`findChild<QDateEdit*>("dtBDate")`); the grid's model is "GridModel", the charts' window
// "ChartWindow" and the charts in it "Chart".
class TfrmStat : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmStat(QWidget* owner = nullptr);
    ~TfrmStat() override;

    WindowChrome* chrome() const { return m_chrome; }

    // True while the last page and count queries succeeded: the reports need a filter that the
    // database has accepted.
    bool queryOpen() const { return m_queryOpen; }
    // The path of the last report written, empty before any.
    const QString& lastReportPath() const { return m_lastReport; }

    // --- handlers ---------------------------------------------------------------------------------
    void FormShow();
    void dtBDateChange();
    void LoadPage();
    void LoadRecordCount();
    void RzStatus_FirstPageClick(StatusPane* sender);
    void popXSMXClick();
    void popXSTJClick();
    void popTHMXClick();
    void btnReturnClick();
    void btnChartClick();
    void qzv_fzcdClick();

    // Where the menu button drops its menu, in screen coordinates.
    QPoint popupMenuPosition() const;

    // It fits the 1024 × 768 screens of the terminals with room for its title buttons.
    static constexpr int ClientWidth = 922;
    static constexpr int ClientHeight = 704;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpWindow();
    void buildTitleBar();
    void buildFilterGroup();
    void buildListGroup();
    void buildGrid(QWidget* list, int height);
    void buildStatusBar(QWidget* list, int top);
    void buildChartWindow();
    void buildPopupMenu();
    void buildChrome();
    void orderTabStops();
    void connectControls();
    void centreOnScreen();

    void startReport(const char* mode);
    void refreshChart();
    void showCharts(bool open);
    void loadArtwork();
    // The caption drawn at the window's scale, when the artwork has no caption of this window's own.
    void composeCaption();

    // Controls, by the names the users' support staff know from earlier installations.
    TImage* Image1 = nullptr; // caption
    TImage* Image2 = nullptr; // right frame strip
    TImage* Image3 = nullptr; // left frame strip
    TImage* Image7 = nullptr; // bottom frame strip
    TImage* qzv_fzcd = nullptr;
    TImage* qzv_zxh = nullptr;
    TImage* qzv_quit = nullptr;
    QLabel* lbAppName = nullptr;
    QDateEdit* dtBDate = nullptr;
    QDateEdit* dtEDate = nullptr;
    QComboBox* edtLB = nullptr;
    QPushButton* btnReturn = nullptr;
    ReportLink* lbXSMX = nullptr;
    ReportLink* lbXSTJ = nullptr;
    ReportLink* lbTHMX = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* popXSMX = nullptr;
    QAction* popXSTJ = nullptr;
    QAction* popTHMX = nullptr;
    QTableView* AdvStringGridMain = nullptr;
    StatGridModel* m_gridModel = nullptr;
    StatusPane* RzStatus_FirstPage = nullptr;
    StatusPane* RzStatus_Previous = nullptr;
    StatusPane* RzStatus_Next = nullptr;
    StatusPane* RzStatus_Last = nullptr;
    StatusPane* RzStatus_pagecount = nullptr;
    StatusPane* RzStatus_count = nullptr;
    // The number column that stays in place while the grid scrolls sideways.
    QTableView* m_numberColumn = nullptr;
    // "图表" in the filter group opens the charts in a window of their own and closes them again;
    // while open they follow the filter.
    QPushButton* m_btnChart = nullptr;
    QDialog* m_chartWindow = nullptr;
    StatChart* m_chart = nullptr;

    WindowChrome* m_chrome = nullptr;
    bool m_shown = false;
    bool m_captionComposed = false;
    bool m_queryOpen = false;
    QString m_lastReport;
};

// ---- How reports reach the user; replaceable for automated runs. ----
// Opens a written report in the desktop's spreadsheet application; false when nothing can.
using ReportOpener = std::function<bool(const QString& path)>;
void SetReportOpener(ReportOpener opener);
bool OpenReport(const QString& path);
// Folder the reports are written to: the user's documents folder unless set.
void SetReportFolder(const QString& folder);
QString ReportFolder();
// The message that names the saved report when no application can open it.
QString ReportNotOpenedText(const QString& path);

} // namespace pellor
