#pragma once

#include <optional>
#include <string>

#include <QDialog>
#include <QString>

#include "core/WindowMessages.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pellor {

class WindowMessageTarget;

// The small window the import and the report jobs wait in. The data worker drives it through
// message 0x802: 0..99 moves the bar, then its JobResult ends the job well or badly; on either end
// the window closes itself, which ends the starter's modal run. A failure that carries the job's
// reason shows "操作失败" with the reason below it and closes when the user has read it ("确定"):
// a window that closed at once would leave the user guessing what to mend.
class TfrmProgressBar : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmProgressBar(QWidget* owner = nullptr);
    ~TfrmProgressBar() override;

    // Display name of the job ("数据导入"); when set, a successful end shows Hint + "成功!".
    void setHint(const QString& hint) { Hint = hint; }

    // What assistive technology calls the window, the job ("导出销售统计"); its bar is that job's
    // progress ("导出销售统计进度"). The window has no title bar to show it.
    void setCaption(const QString& caption);

    // The handle the worker posts to. Messages posted from now on wait for the modal run.
    WindowHandle handle() const;

    // How the job ended; none before its end.
    std::optional<JobResult> ending() const { return m_ending; }

    // Runs modally until the job ends (and a failure's reason has been read); returns at once when
    // that has already happened.
    int exec() override;

    // --- handlers ---------------------------------------------------------------------------------
    // `value`: lParam of 0x802; `reason`: the text a failure carries, empty for none.
    void onJobProgress(std::intptr_t value, const QString& reason = QString());
    void btnOKClick();

    static constexpr const char* WaitingText = "正在处理数据，请稍后..";
    static constexpr const char* SuccessText = "操作成功";
    static constexpr const char* FailureText = "操作失败";
    // The caption of a job nobody named.
    static constexpr const char* DefaultCaption = "数据处理";

protected:
    // The user cannot dismiss the window while the job runs: its end is the only way out, so the
    // starter never goes on while the worker still writes.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void finish();

    QString Hint;
    QProgressBar* ProgressBar1;
    QLabel* StaticText1;
    // Below the bar, shown only when a job has failed for a reason it gave.
    QLabel* m_failureReason;
    QPushButton* m_btnOk;

    void showReason(const QString& reason);
    void showStatus(const char* text);

    WindowMessageTarget* m_target;
    std::optional<JobResult> m_ending;
    bool m_finished = false;
};

// The caption of a job's progress window: its display name, else the command that started a report
// ("导出销售统计"), else DefaultCaption.
QString JobCaption(const QString& hint, const std::string& mode);

// Starts a data job under a new progress window (without an owner) and waits in it until the job
// has ended: the sequence of the import and the report commands. `hint` is the job's display name
// or empty. Returns how the job ended.
JobResult RunDataJobWithProgress(const QString& hint, std::string connection, std::string filter,
                                 std::string heading, std::string source, std::string mode);

} // namespace pellor
