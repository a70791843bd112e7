/*
 * The progress window of the data jobs: the constructor lays out a frameless bar with a status
 * label over it, plus a reason label and an OK button that stay hidden, and routes posted
 * WM_JOB_PROGRESS messages to onJobProgress. That handler moves the bar until a JobResult arrives
 * and records it in m_ending. It then finishes at once, or, for a failure that gives a reason,
 * grows the window to show the reason and waits for OK. Until m_ending is set, reject and
 * closeEvent keep the window open. RunDataJobWithProgress starts the job on the window's handle,
 * runs the window modally and returns the recorded ending.
 */
#include "dataui/ProgressWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "data/DataWorker.h"
#include "data/report/ReportSheet.h"
#include "browser/MessageBox.h"
#include "browser/WindowMessagesQt.h"

namespace pellor {

namespace {
// Size of the window before a failure reason grows it; the bar fills all of it.
constexpr int ClientWidth = 577;
constexpr int ClientHeight = 39;
constexpr int ReasonMargin = 10;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
} // namespace

TfrmProgressBar::TfrmProgressBar(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmProgressBar"));
    QFont base(QStringLiteral("宋体"));
    base.setPixelSize(12);
    setFont(base);
    setFixedSize(ClientWidth, ClientHeight);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(0, 0, ClientWidth, ClientHeight);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    StaticText1 = new QLabel(QString::fromUtf8(WaitingText), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(202, 11, 183, 16);
    QFont textFont = base;
    textFont.setPixelSize(14);
    textFont.setBold(true);
    StaticText1->setFont(textFont);
    // The label sits over the bar, so its background must be transparent and it is raised above
    // the bar.
    StaticText1->setAttribute(Qt::WA_TranslucentBackground);
    StaticText1->setStyleSheet(QStringLiteral("background: transparent;"));
    StaticText1->raise();
    // setCaption reads StaticText1's text for the bar's description, so it must run after the
    // label exists.
    setCaption(QString::fromUtf8(DefaultCaption));

    m_failureReason = new QLabel(this);
    m_failureReason->setObjectName(QStringLiteral("FailureReason"));
    m_failureReason->setWordWrap(true);
    m_failureReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failureReason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_failureReason->hide();
    m_btnOk = new QPushButton(QStringLiteral("确定"), this);
    m_btnOk->setObjectName(QStringLiteral("btnOK"));
    m_btnOk->hide();
    connect(m_btnOk, &QPushButton::clicked, this, [this] { btnOKClick(); });

    // Only WM_JOB_PROGRESS is handled; the text posted with it becomes the failure reason.
    m_target = new WindowMessageTarget(this, [this](unsigned msg, std::intptr_t, std::intptr_t lParam) {
        if (msg == WM_JOB_PROGRESS)
            onJobProgress(lParam, QString::fromStdString(PostedMessageText()));
    });

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmProgressBar::~TfrmProgressBar() = default;

void TfrmProgressBar::setCaption(const QString& caption)
{
    setWindowTitle(caption);
    setAccessibleName(caption);
    ProgressBar1->setAccessibleName(caption + QStringLiteral("进度"));
    ProgressBar1->setAccessibleDescription(StaticText1->text());
}

void TfrmProgressBar::showStatus(const char* text)
{
    StaticText1->setText(QString::fromUtf8(text));
    ProgressBar1->setAccessibleDescription(StaticText1->text());
    StaticText1->repaint();
}

WindowHandle TfrmProgressBar::handle() const
{
    return m_target->handle();
}

int TfrmProgressBar::exec()
{
    // Once finish or reject has run, the stored result is returned instead of opening a modal run
    // that nothing would end.
    if (m_finished)
        return result();
    return QDialog::exec();
}

void TfrmProgressBar::onJobProgress(std::intptr_t value, const QString& reason)
{
    // Values that come after the end belong to nobody: the starter has already gone on.
    if (m_ending)
        return;
    const std::optional<JobResult> result = JobResultFromMessage(value);
    if (result == JobResult::Failed) {
        // m_ending is set first, so any later value for this job is ignored.
        m_ending = result;
        showStatus(FailureText);
        if (reason.isEmpty())
            finish();
        else
            showReason(reason);
        return;
    }
    const std::intptr_t full = MessageValue(JobResult::Succeeded);
    // Values outside 0..success value are clamped, so a negative value shows an empty bar rather
    // than an invalid one.
    ProgressBar1->setValue(static_cast<int>(value < 0 ? 0 : (value > full ? full : value)));
    repaint();
    if (result == JobResult::Succeeded) {
        m_ending = result;
        showStatus(SuccessText);
        if (!Hint.isEmpty())
            ShowMessage(this, Hint + QStringLiteral("成功!"));
        finish();
    }
}

void TfrmProgressBar::showReason(const QString& reason)
{
    m_failureReason->setText(reason);
    // With the constants and a one-line reason 16 high: text width 577 - 20 = 557, buttonTop = 39
    // + 10 + 16 + 10 = 75, window height 75 + 25 + 10 = 110, button x = 577 - 10 - 75 = 492.
    const int textWidth = ClientWidth - 2 * ReasonMargin;
    const int textHeight =
        std::max(m_failureReason->heightForWidth(textWidth), m_failureReason->fontMetrics().height());
    m_failureReason->setGeometry(ReasonMargin, ClientHeight + ReasonMargin, textWidth, textHeight);
    const int buttonTop = ClientHeight + ReasonMargin + textHeight + ReasonMargin;
    m_btnOk->setGeometry(ClientWidth - ReasonMargin - ButtonWidth, buttonTop, ButtonWidth, ButtonHeight);
    // The centre is taken before resizing, so the grown window stays centred on the same point.
    const QPoint centre = geometry().center();
    setFixedSize(ClientWidth, buttonTop + ButtonHeight + ReasonMargin);
    if (isVisible())
        move(centre - rect().center());
    m_failureReason->show();
    m_btnOk->show();
    m_btnOk->setDefault(true);
    m_btnOk->setFocus();
}

void TfrmProgressBar::btnOKClick()
{
    // OK closes only once the job has an ending.
    if (m_ending)
        finish();
}

void TfrmProgressBar::finish()
{
    m_finished = true;
    // Only a success counts as Accepted; a failure gives Rejected.
    setResult(m_ending == JobResult::Succeeded ? QDialog::Accepted : QDialog::Rejected);
    done(result());
}

void TfrmProgressBar::reject()
{
    // Escape and other rejects do nothing while the job runs.
    if (m_ending) {
        m_finished = true;
        QDialog::reject();
    }
}

void TfrmProgressBar::closeEvent(QCloseEvent* event)
{
    if (!m_ending)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

QString JobCaption(const QString& hint, const std::string& mode)
{
    if (!hint.isEmpty())
        return hint;
    // With no hint, a mode that names a report becomes "导出" + mode, e.g. the caption "导出销售统计".
    if (ReportKindFromMode(mode))
        return QStringLiteral("导出") + QString::fromStdString(mode);
    return QString::fromUtf8(TfrmProgressBar::DefaultCaption);
}

JobResult RunDataJobWithProgress(const QString& hint, std::string connection, std::string filter,
                                 std::string heading, std::string source, std::string mode)
{
    TfrmProgressBar progress(nullptr);
    progress.setHint(hint);
    progress.setCaption(JobCaption(hint, mode));
    // The job is started only after the window and its handle exist, so no progress message is
    // lost.
    StartDataJob(progress.handle(), std::move(connection), std::move(filter), std::move(heading),
                 std::move(source), std::move(mode));
    // Returns only after finish or reject, that is after the job has ended.
    progress.exec();
    // The modal run ends only with the job's end.
    return progress.ending().value_or(JobResult::Failed);
}

} // namespace pellor
