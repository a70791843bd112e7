#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVBoxLayout;
class QWebEngineDownloadRequest;

namespace pellor {

class DownloadRow;

// The strip at the foot of a web window that shows its running downloads: one row each, with the
// file's name, how far it has come and a button to cancel it. Hidden while nothing downloads.
class DownloadBar : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadBar(QWidget* parent = nullptr);

    // Shows `download` (already accepted) until it ends; then its row goes and Ended follows.
    void track(QWebEngineDownloadRequest* download);
    // The engine hands over a download that this bar already shows (it resumes one that broke
    // off): it goes on to the same file without asking again. False when the bar does not know it.
    bool resume(QWebEngineDownloadRequest* download);
    int count() const;
    // The texts of the rows, top to bottom (file name, progress), for the windows' tests.
    QStringList rowTexts() const;
    // Cancels every download still shown: the window that shows them is going away.
    void cancelAll();

signals:
    void ended(QWebEngineDownloadRequest* download);

private:
    friend class DownloadRow;
    void rowEnded(QPointer<DownloadRow> row, QWebEngineDownloadRequest* download);
    QList<DownloadRow*> rows() const;

    QVBoxLayout* m_rows;
};

// Cancels a download on the user's (or the program's) behalf. The engine also cancels downloads by
// itself, when the chosen folder cannot be made: that one is a failure to report as such.
void CancelDownload(QWebEngineDownloadRequest* download);
bool WasCancelledByUs(const QWebEngineDownloadRequest* download);

// "512 字节", "12.5 KB", "3.2 MB": the sizes a clerk reads in the download rows.
QString FormatBytes(qint64 bytes);

// What the user is told about a download that did not complete, in Chinese.
QString DownloadFailureText(int interruptReason, const QString& engineText);

} // namespace pellor
