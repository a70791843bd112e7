/*
 * Shows each web download as a row in a strip that hides itself when empty, and turns byte counts
 * and interrupt reasons into text for the clerk. track makes a DownloadRow that listens to its
 * request's progress and state signals. When the request completes, is cancelled or is
 * interrupted, the row disconnects and queues DownloadBar::rowEnded, which deletes the row, hides
 * the bar once no rows remain and emits ended. resume hands a restarted request to the live row
 * with the same id. CancelDownload marks a request before cancelling it, so WasCancelledByUs can
 * tell those cancels from the engine's own.
 */
#include "browser/DownloadBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

namespace pellor {

namespace {

// The dynamic property that CancelDownload sets and WasCancelledByUs reads; both must use this
// same name.
constexpr const char* CancelledByUs = "pellorCancelledByUs";

// After any of these three states the request reports no more progress, and its row is removed.
bool HasEnded(QWebEngineDownloadRequest::DownloadState state)
{
    return state == QWebEngineDownloadRequest::DownloadCompleted ||
           state == QWebEngineDownloadRequest::DownloadCancelled ||
           state == QWebEngineDownloadRequest::DownloadInterrupted;
}

} // namespace

class DownloadRow : public QWidget
{
public:
    // The row is parented to the bar, so rows still shown are deleted with it; m_bar is also where
    // end() queues rowEnded.
    DownloadRow(QWebEngineDownloadRequest* download, DownloadBar* bar) : QWidget(bar), m_bar(bar)
    {
        setObjectName(QStringLiteral("DownloadRow"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 2, 8, 2);
        m_name = new QLabel(QStringLiteral("正在下载：%1").arg(download->downloadFileName()), this);
        m_name->setTextFormat(Qt::PlainText); // the server's name for the file, never markup
        m_progress = new QProgressBar(this);
        m_progress->setFixedWidth(180);
        m_progress->setTextVisible(true);
        m_size = new QLabel(this);
        m_size->setMinimumWidth(140);
        auto* cancel = new QPushButton(QStringLiteral("取消"), this);
        cancel->setObjectName(QStringLiteral("cancelDownload"));
        layout->addWidget(m_name, 1);
        layout->addWidget(m_progress);
        layout->addWidget(m_size);
        layout->addWidget(cancel);
        // m_download is a QPointer and end() clears it, so a click after the download has ended or
        // been destroyed does nothing.
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (m_download)
                CancelDownload(m_download);
        });
        follow(download);
    }

    // The engine may hand the same download over again in a new request (when it resumes one that
    // broke off): the row follows the newest.
    void follow(QWebEngineDownloadRequest* download)
    {
        // Dropping the old request's connections keeps its late signals from refreshing or ending
        // the row once it follows the new one.
        if (m_download)
            m_download->disconnect(this);
        m_download = download;
        connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, &DownloadRow::refresh);
        connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this, &DownloadRow::refresh);
        connect(download, &QWebEngineDownloadRequest::stateChanged, this,
                [this, download](QWebEngineDownloadRequest::DownloadState state) {
                    if (HasEnded(state))
                        end(download);
                });
        // The request may already have progress, or may already have ended, before these
        // connections exist; without this check an ended request would never signal again and its
        // row would stay forever.
        refresh();
        if (HasEnded(download->state()))
            end(download);
    }

    quint32 id() const { return m_id; }
    QString text() const { return m_name->text() + QLatin1Char(' ') + m_size->text(); }
    QWebEngineDownloadRequest* download() const { return m_download; }

private:
    void refresh()
    {
        if (!m_download)
            return;
        // Refreshed on every update so that resume can match this row by the request's id.
        m_id = m_download->id();
        const qint64 received = m_download->receivedBytes();
        const qint64 total = m_download->totalBytes();
        if (total > 0) {
            // The bar counts in thousandths so that files beyond 2 GB fit its int range.
            m_progress->setRange(0, 1000);
            // Computed in qint64 before narrowing: 1.5 GB received of 3 GB gives 500, half the
            // bar.
            m_progress->setValue(static_cast<int>(received * 1000 / total));
            m_size->setText(QStringLiteral("%1 / %2").arg(FormatBytes(received), FormatBytes(total)));
        } else {
            m_progress->setRange(0, 0); // length unknown: a busy bar
            m_size->setText(FormatBytes(received));
        }
    }

    void end(QWebEngineDownloadRequest* download)
    {
        // After this the row ignores the request and its download() is null, so resume no longer
        // matches it.
        download->disconnect(this);
        m_download = nullptr;
        // Queued: the row goes away, and the window reports, once the engine's signal has returned.
        QMetaObject::invokeMethod(
            m_bar,
            [bar = m_bar, row = QPointer<DownloadRow>(this), download] { bar->rowEnded(row, download); },
            Qt::QueuedConnection);
    }

    DownloadBar* m_bar;
    QPointer<QWebEngineDownloadRequest> m_download;
    quint32 m_id = 0;
    QLabel* m_name;
    QProgressBar* m_progress;
    QLabel* m_size;
};

DownloadBar::DownloadBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DownloadBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#DownloadBar { background: #eef3fa; border-top: 1px solid #9fb6d6; }"));
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 2, 0, 2);
    m_rows->setSpacing(0);
    hide();
}

void DownloadBar::track(QWebEngineDownloadRequest* download)
{
    m_rows->addWidget(new DownloadRow(download, this));
    show();
}

bool DownloadBar::resume(QWebEngineDownloadRequest* download)
{
    for (DownloadRow* row : rows()) {
        // Only a row still following a live request matches; ended rows have a null download() and
        // are skipped.
        if (row->id() == download->id() && row->download()) {
            QWebEngineDownloadRequest* previous = row->download();
            // The new request takes the earlier folder and file name before accept(), so it writes
            // to the same file without asking again.
            download->setDownloadDirectory(previous->downloadDirectory());
            download->setDownloadFileName(previous->downloadFileName());
            download->accept();
            row->follow(download);
            return true;
        }
    }
    return false;
}

void DownloadBar::rowEnded(QPointer<DownloadRow> row, QWebEngineDownloadRequest* download)
{
    // If the row is already gone, nothing is removed and ended is not emitted.
    if (!row)
        return;
    m_rows->removeWidget(row);
    delete row.data();
    // count() is the layout's item count, so the bar hides when the last row goes.
    if (count() == 0)
        hide();
    emit ended(download);
}

QList<DownloadRow*> DownloadBar::rows() const
{
    QList<DownloadRow*> list;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto* row = dynamic_cast<DownloadRow*>(m_rows->itemAt(i)->widget()))
            list << row;
    return list;
}

int DownloadBar::count() const
{
    return m_rows->count();
}

QStringList DownloadBar::rowTexts() const
{
    QStringList texts;
    for (DownloadRow* row : rows())
        texts << row->text();
    return texts;
}

void DownloadBar::cancelAll()
{
    // Finished requests are left alone; the rest go through CancelDownload, so each is marked as
    // cancelled by the program rather than failed.
    for (DownloadRow* row : rows())
        if (QWebEngineDownloadRequest* download = row->download(); download && !download->isFinished())
            CancelDownload(download);
}

void CancelDownload(QWebEngineDownloadRequest* download)
{
    download->setProperty(CancelledByUs, true);
    download->cancel();
}

bool WasCancelledByUs(const QWebEngineDownloadRequest* download)
{
    return download->property(CancelledByUs).toBool();
}

QString FormatBytes(qint64 bytes)
{
    // Binary units: 1023 gives "1023 字节", 1536 gives "1.5 KB"; gigabytes keep two decimals.
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(bytes / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

QString DownloadFailureText(int interruptReason, const QString& engineText)
{
    // The engine's reason for an answer shorter than its announced length; Qt's enumeration leaves
    // it out.
    constexpr int ServerContentLengthMismatch = 38;
    using R = QWebEngineDownloadRequest;
    // Several engine reasons share one sentence; any reason not listed here falls back to the
    // engine's own text, or to "未知原因" when that is empty.
    switch (interruptReason) {
    case R::FileFailed:
    case R::FileTransientError:
        return QStringLiteral("文件无法写入");
    case R::FileAccessDenied:
        return QStringLiteral("没有写入该位置的权限");
    case R::FileNoSpace:
        return QStringLiteral("磁盘空间不足");
    case R::FileNameTooLong:
        return QStringLiteral("文件名太长");
    case R::FileTooLarge:
        return QStringLiteral("文件太大");
    case R::FileVirusInfected:
    case R::FileBlocked:
    case R::FileSecurityCheckFailed:
        return QStringLiteral("文件被安全检查拦截");
    case R::FileTooShort:
    case R::FileHashMismatch:
    case ServerContentLengthMismatch:
        return QStringLiteral("下载的内容不完整");
    case R::NetworkFailed:
    case R::NetworkDisconnected:
        return QStringLiteral("网络连接中断");
    case R::NetworkTimeout:
        return QStringLiteral("网络连接超时");
    case R::NetworkServerDown:
    case R::ServerUnreachable:
        return QStringLiteral("服务器无法访问");
    case R::NetworkInvalidRequest:
        return QStringLiteral("下载地址无效");
    case R::ServerFailed:
        return QStringLiteral("服务器出错");
    case R::ServerBadContent:
        return QStringLiteral("服务器上没有该文件");
    case R::ServerUnauthorized:
    case R::ServerForbidden:
        return QStringLiteral("服务器拒绝了下载");
    case R::ServerCertProblem:
        return QStringLiteral("服务器的安全证书无效");
    case R::UserCanceled:
        return QStringLiteral("已取消");
    default:
        return engineText.isEmpty() ? QStringLiteral("未知原因") : engineText;
    }
}

} // namespace pellor
