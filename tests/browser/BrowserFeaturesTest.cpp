// What the store's clerks expect of every web window, against real pages of platform-sim in a real
// engine: printing, downloads, the pages' dialogs, file uploads, zoom, certificate refusal and
// recovery from a crashed renderer.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>

#include "core/log/Log.h"
#include "core/net/Http.h"
#include "core/net/TrustStore.h"
#include "platform-sim/PlatformSimProcess.h"
#include "browser/BrowserDialogs.h"
#include "browser/DownloadBar.h"
#include "browser/LockState.h"
#include "browser/MouseFilter.h"
#include "browser/WebBrowser.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestCa.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using test::WaitFor;

// Counts non-overlapping matches, because each search resumes just past the end of the previous
// match. For example, "aaaa" holds "aa" twice, not three times. The lock test uses this count to
// wait for an exact number of refusal lines in the log.
std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Reads the whole file as raw bytes. If the file cannot be opened, the stream gives no characters
// and the result is empty. DesktopOpener::calls relies on this before its record file exists.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One browser in a shown window on a platform-sim page, with the answers of its dialogs recorded.
class BrowserFixture : public ::testing::Test
{
protected:
    // Every test starts with one 800×600 browser that has already been exposed, so synthetic mouse
    // and key events land on a mapped window. Every documentComplete is appended to m_documents;
    // open() and the crash tests wait on that list growing.
    void SetUp() override
    {
        // Makes sure the application object exists before any widget is built.
        test::GuiApp();
        m_browser = std::make_unique<WebBrowser>();
        m_browser->resize(800, 600);
        m_browser->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_browser.get()));
        // The browser itself is the context object, so the connection dies with it when TearDown
        // resets m_browser.
        QObject::connect(m_browser.get(), &WebBrowser::documentComplete, m_browser.get(),
                         [this](const DocumentInfo& d) { m_documents.push_back(d); });
    }
    // The browser goes first, then the file, print and prompt hooks that tests install, so the
    // next test starts with no leftover lambdas. g_messageHook is not cleared here, which is why
    // AlertConfirmAndPromptAreTheProgramsOwnBoxes swaps in a lambda that captures only the
    // fixture.
    void TearDown() override
    {
        m_browser.reset();
        g_fileDialogHook.clear();
        g_printDialogHook.clear();
        g_promptHook.clear();
    }

    // Joins the running platform-sim's base address with a page path.
    QString page(const std::string& path) const { return QString::fromStdString(m_sim.baseUrl() + path); }

    // Navigates and waits for that document.
    const DocumentInfo& open(const QString& address)
    {
        // The document count is taken before navigating, so any new document ends the wait. That
        // includes a notice page for a refused certificate. The one returned is the newest; the
        // static empty one stands in only when no document has ever arrived.
        const std::size_t before = m_documents.size();
        m_browser->navigate(address);
        EXPECT_TRUE(WaitFor([&] { return m_documents.size() > before; })) << address.toStdString();
        static DocumentInfo none;
        return m_documents.empty() ? none : m_documents.back();
    }

    // runJavaScript answers asynchronously, so this spins the event loop through WaitFor until the
    // callback sets done. If that never happens, the failure names the script and an empty
    // QVariant is returned.
    QVariant js(const QString& script)
    {
        QVariant result;
        bool done = false;
        m_browser->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done; })) << script.toStdString();
        return result;
    }

    // A real click of the mouse on an element of the page, for what pages may do only on a user's
    // gesture (such as opening a file chooser).
    void click(const QString& elementId)
    {
        // Asks the page for the centre of the element's bounding box, then clicks the view's focus
        // proxy at that point. This gives a trusted user gesture that a script's click() would
        // not. The coordinates are CSS pixels taken as widget pixels, which holds at zoom 1.
        const QVariantList box =
            js(QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                              "return [r.left+r.width/2, r.top+r.height/2];})()")
                   .arg(elementId))
                .toList();
        // Fails here if the element id does not exist, since the script then throws and returns
        // nothing.
        ASSERT_EQ(box.size(), 2);
        const QPoint at(box[0].toInt(), box[1].toInt());
        QWidget* target = m_browser->view()->focusProxy();
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
    }

    // The simulated platform server that every page() address points to.
    PlatformSimProcess m_sim;
    // Per-test folder for printed PDFs, downloads and logs.
    test::TempDir m_dir;
    // Collects the messages the browser shows, so tests can count them and match their text.
    test::MessageRecorder m_messages;
    std::unique_ptr<WebBrowser> m_browser;
    // Every documentComplete in arrival order. It is also used for reloads, where navigate() is
    // not called.
    std::vector<DocumentInfo> m_documents;
};

// --- printing ---------------------------------------------------------------------------------------

using Printing = BrowserFixture;

// The first print comes from the page's own print button, the second from Ctrl+P on the view. Both
// must pass through the hooked dialog and produce a valid PDF.
TEST_F(Printing, WindowPrintAndCtrlPOpenThePrintDialogAndPrintThePageToPdf)
{
    open(page("/pages/print"));
    int dialogs = 0;
    QString pdf;
    // The file name carries the dialog count, so the two prints write receipt-1.pdf and
    // receipt-2.pdf and the second check reads the newer file.
    g_printDialogHook.set([&](QWidget*, QPrinter& printer) {
        ++dialogs;
        // What a clerk gets by choosing "print to file" in the dialog.
        pdf = QString::fromStdString(m_dir.file("receipt-" + std::to_string(dialogs) + ".pdf"));
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    std::vector<bool> finished;
    // Each printFinished result is appended, so finished[0] and finished[1] belong to the first
    // and second print.
    QObject::connect(m_browser.get(), &WebBrowser::printFinished, [&](bool ok) { finished.push_back(ok); });

    js(QStringLiteral("document.getElementById('print').click()"));
    ASSERT_TRUE(WaitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0]);
    EXPECT_EQ(dialogs, 1);
    const std::string printed = ReadFile(pdf.toStdString());
    // Every PDF file begins with the "%PDF-" signature.
    EXPECT_EQ(printed.substr(0, 5), "%PDF-");
    // The text check runs only when pdftotext is installed. Without it, the test still checks the
    // PDF signature.
    if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) {
        const std::string text = m_dir.file("receipt.txt");
        ASSERT_EQ(std::system(("pdftotext '" + pdf.toStdString() + "' '" + text + "'").c_str()), 0);
        EXPECT_NE(ReadFile(text).find("PELLOR-PRINT-CHECK"), std::string::npos);
    }

    // The view needs focus so that the key click reaches the page's shortcut handling through its
    // focus proxy.
    m_browser->view()->setFocus();
    QTest::keyClick(m_browser->view()->focusProxy(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return finished.size() == 2; }));
    EXPECT_TRUE(finished[1]);
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(ReadFile(pdf.toStdString()).substr(0, 5), "%PDF-");
    EXPECT_TRUE(m_messages.messages.empty());
}

// Two cases share one hook. answer=false models Cancel, which must end the print at once without
// any printFinished signal. answer=true with an output path in a missing folder models a job that
// fails and reports it.
TEST_F(Printing, CancelledDialogPrintsNothingAndAFailedJobSaysSo)
{
    open(page("/pages/print"));
    bool answer = false;
    g_printDialogHook.set([&](QWidget*, QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(m_dir.file("no-such-folder/out.pdf")));
        return answer;
    });
    std::vector<bool> finished;
    QObject::connect(m_browser.get(), &WebBrowser::printFinished, [&](bool ok) { finished.push_back(ok); });

    m_browser->print();
    // A cancelled dialog leaves no job running, so isPrinting is already false when print()
    // returns.
    EXPECT_FALSE(m_browser->isPrinting());
    // Gives a late printFinished signal a chance to arrive before asserting that none came.
    QTest::qWait(200);
    EXPECT_TRUE(finished.empty());

    answer = true; // a file that cannot be written
    m_browser->print();
    ASSERT_TRUE(WaitFor([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0]);
    // The failure must produce exactly one message for the clerk.
    ASSERT_EQ(m_messages.messages.size(), 1u);
    EXPECT_TRUE(m_messages.messages[0].contains(QStringLiteral("未能打印")));
}

// --- downloads --------------------------------------------------------------------------------------

using Downloads = BrowserFixture;

TEST_F(Downloads, SaveAsProposesTheServersNameAndTheFileArrivesWhereChosen)
{
    open(page("/pages/downloads"));
    // Every file request is recorded, so the test can check both the first Save As and the folder
    // proposed by the second one.
    std::vector<FileRequest> requests;
    const std::string target = m_dir.file("价格表-门店.xls");
    g_fileDialogHook.set([&](QWidget*, const FileRequest& request) {
        requests.push_back(request);
        return QStringList{QString::fromStdString(target)};
    });
    QString finishedPath;
    QObject::connect(m_browser.get(), &WebBrowser::downloadFinished,
                     [&](const QString& path, bool completed) { finishedPath = completed ? path : "-"; });

    js(QStringLiteral("document.getElementById('price-list').click()"));
    ASSERT_TRUE(WaitFor([&] { return !finishedPath.isEmpty(); }));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].choice, FileChoice::Save);
    EXPECT_EQ(requests[0].caption, QStringLiteral("另存为"));
    // The proposed name is the one the server sent, not a name taken from the link's address.
    EXPECT_EQ(QFileInfo(requests[0].suggestion).fileName(), QStringLiteral("家电下乡产品价格表.xls"));
    EXPECT_EQ(finishedPath, QString::fromStdString(target));
    EXPECT_EQ(ReadFile(target), m_sim.get("/files/price-list").body);
    ASSERT_EQ(m_messages.messages.size(), 1u);
    EXPECT_TRUE(m_messages.messages[0].contains(QString::fromStdString(target)));
    // A finished download leaves no row, and the bar hides itself.
    EXPECT_EQ(m_browser->downloads()->count(), 0);
    EXPECT_TRUE(m_browser->downloads()->isHidden());
    // The page that started it stays.
    EXPECT_EQ(m_browser->Document().title, QStringLiteral("资料下载"));

    // The next Save As starts in the folder chosen last.
    js(QStringLiteral("document.getElementById('notice').click()"));
    ASSERT_TRUE(WaitFor([&] { return requests.size() == 2; }));
    // The second request's suggestion sits in the folder of the file saved first.
    EXPECT_EQ(QFileInfo(requests[1].suggestion).absolutePath(),
              QFileInfo(QString::fromStdString(target)).absolutePath());
    EXPECT_EQ(QFileInfo(requests[1].suggestion).fileName(), QStringLiteral("notice.txt"));
}

TEST_F(Downloads, CancelledOrFailedDownloadsSaySoAndLeaveNoFile)
{
    // One row per way a download can end without a file: Save As cancelled, the server cutting the
    // connection, and a target path that cannot be created.
    struct Case
    {
        const char* name;
        const char* link;     // element id on /pages/downloads
        const char* fault;    // fault of the files endpoint, or ""
        const char* saveAs;   // the file chosen, relative to the temp folder; "" cancels Save As
        const char* expected; // in the message
    };
    const Case cases[] = {
        {"save-as-cancelled", "price-list", "", "", "下载已取消：家电下乡产品价格表.xls"},
        {"connection-cut", "price-list", "cutoff", "cut.xls", "下载失败：cut.xls"},
        {"not-a-folder", "notice", "", "blocker/notice.txt", "下载失败：notice.txt"},
    };
    // A plain file named blocker makes "blocker/notice.txt" impossible to create, because a file
    // stands where the folder would be.
    std::ofstream(m_dir.file("blocker")) << "a file where the folder should be";
    open(page("/pages/downloads"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.messages.clear();
        // An empty fault string means the case needs no server fault.
        if (*c.fault)
            m_sim.setFault("files", c.fault); // every try of the engine
        // An empty saveAs becomes an empty path, and the hook then returns an empty list, which is
        // what a cancelled dialog gives.
        const std::string chosen = *c.saveAs ? m_dir.file(c.saveAs) : std::string();
        g_fileDialogHook.set([&](QWidget*, const FileRequest&) {
            return chosen.empty() ? QStringList{} : QStringList{QString::fromStdString(chosen)};
        });
        // completed starts as true, so EXPECT_FALSE below passes only if the signal actually
        // reported false.
        bool ended = false, completed = true;
        // Each case connects its own lambda and disconnects it after the download ends, so no
        // lambda outlives the loop variables it captures.
        auto connection = QObject::connect(m_browser.get(), &WebBrowser::downloadFinished,
                                           [&](const QString&, bool ok) { ended = true, completed = ok; });
        js(QStringLiteral("document.getElementById('%1').click()").arg(c.link));
        ASSERT_TRUE(WaitFor([&] { return ended; }));
        QObject::disconnect(connection);
        // Faults are cleared right after each case, so a fault that applies to every try cannot
        // leak into the next case.
        m_sim.clearFaults();
        EXPECT_FALSE(completed);
        ASSERT_EQ(m_messages.messages.size(), 1u);
        EXPECT_TRUE(m_messages.messages[0].startsWith(QString::fromUtf8(c.expected)))
            << m_messages.messages[0].toStdString();
        // When a path was chosen, stat must fail on it: neither a partial file nor the finished
        // file may remain.
        if (!chosen.empty()) {
            struct stat st;
            EXPECT_NE(::stat(chosen.c_str(), &st), 0) << "a broken download left " << chosen;
        }
        // On failure the bar's row texts are printed, to show what was left behind.
        EXPECT_EQ(m_browser->downloads()->count(), 0)
            << m_browser->downloads()->rowTexts().join("|").toStdString();
    }
}

TEST_F(Downloads, AConnectionThatBreaksOnceIsTakenUpAgainWithoutAskingTwice)
{
    open(page("/pages/downloads"));
    // The trailing 1 limits the cut to a single try. The engine's resumed request then succeeds,
    // and asked must stay at 1, meaning no second Save As.
    m_sim.setFault("files", "cutoff", 1);
    int asked = 0;
    const std::string target = m_dir.file("price.xls");
    g_fileDialogHook.set([&](QWidget*, const FileRequest&) {
        ++asked;
        return QStringList{QString::fromStdString(target)};
    });
    QString finishedPath;
    QObject::connect(m_browser.get(), &WebBrowser::downloadFinished,
                     [&](const QString& path, bool completed) { finishedPath = completed ? path : "-"; });
    js(QStringLiteral("document.getElementById('price-list').click()"));
    ASSERT_TRUE(WaitFor([&] { return !finishedPath.isEmpty(); }));
    EXPECT_EQ(finishedPath, QString::fromStdString(target));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFile(target), m_sim.get("/files/price-list").body);
    // Only one message, the completion notice, even though the transfer broke once.
    EXPECT_EQ(m_messages.messages.size(), 1u);
    EXPECT_EQ(m_browser->downloads()->count(), 0);
}

// A slow 4 MB file keeps the download running long enough to see its row and cancel it through the
// bar's own button.
TEST_F(Downloads, ProgressShowsInTheStartingWindowAndItsButtonCancels)
{
    open(page("/pages/downloads"));
    const std::string target = m_dir.file("slow.xls");
    g_fileDialogHook.set(
        [&](QWidget*, const FileRequest&) { return QStringList{QString::fromStdString(target)}; });
    bool ended = false, completed = true;
    QObject::connect(m_browser.get(), &WebBrowser::downloadFinished, [&](const QString&, bool ok) {
        ended = true;
        completed = ok;
    });

    js(QStringLiteral("document.getElementById('slow').click()")); // 4 MB in 16 KB pieces
    // The wait needs the total size to be shown and the received amount to be past zero. That
    // proves progress has been reported at least once, not just the row created.
    ASSERT_TRUE(WaitFor([&] {
        const QStringList rows = m_browser->downloads()->rowTexts();
        return rows.size() == 1 && rows[0].contains(QStringLiteral(" / 4.0 MB")) &&
               !rows[0].contains(QStringLiteral("0 字节 /"));
    }));
    EXPECT_TRUE(m_browser->downloads()->isVisible());
    EXPECT_TRUE(m_browser->downloads()->rowTexts()[0].startsWith(QStringLiteral("正在下载：slow.xls")));
    EXPECT_FALSE(ended);

    // The cancel button is found by its object name, so renaming it in the bar breaks this lookup.
    auto* cancel = m_browser->downloads()->findChild<QPushButton*>(QStringLiteral("cancelDownload"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(WaitFor([&] { return ended; }));
    EXPECT_FALSE(completed);
    ASSERT_EQ(m_messages.messages.size(), 1u);
    EXPECT_EQ(m_messages.messages[0], QStringLiteral("下载已取消：slow.xls"));
    EXPECT_TRUE(m_browser->downloads()->isHidden());
    struct stat st;
    // A cancelled download must not leave the target file behind.
    EXPECT_NE(::stat(target.c_str(), &st), 0);
}

TEST(DownloadTexts, SizesAndReasonsReadAsAClerkExpects)
{
    // Sizes below 1024 are shown in bytes, for example 1023. 1536 is 1.5 KB with one decimal,
    // 4×1024×1024 is 4.0 MB, and 3 GiB shows two decimals as 3.00 GB.
    EXPECT_EQ(FormatBytes(0), QStringLiteral("0 字节"));
    EXPECT_EQ(FormatBytes(1023), QStringLiteral("1023 字节"));
    EXPECT_EQ(FormatBytes(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(FormatBytes(4 * 1024 * 1024), QStringLiteral("4.0 MB"));
    EXPECT_EQ(FormatBytes(3LL * 1024 * 1024 * 1024), QStringLiteral("3.00 GB"));
    // A known reason is translated. An unknown code falls back to the engine's own text, for
    // example "odd", and only when that is empty to a fixed phrase.
    EXPECT_EQ(DownloadFailureText(3, "FILE_NO_SPACE"), QStringLiteral("磁盘空间不足"));
    EXPECT_EQ(DownloadFailureText(999, "odd"), QStringLiteral("odd"));
    EXPECT_EQ(DownloadFailureText(999, ""), QStringLiteral("未知原因"));
}

// --- the pages' dialogs -----------------------------------------------------------------------------

using PageDialogs = BrowserFixture;

TEST_F(PageDialogs, AlertConfirmAndPromptAreTheProgramsOwnBoxes)
{
    open(page("/pages/dialogs"));
    // Each row is one click on the dialogs page: the answer given, optional typed text, and where
    // the page writes its result. It also holds the exact question the box must receive.
    struct Case
    {
        const char* button;
        bool answer;
        const char* typed; // prompt only; nullptr leaves the proposed text
        const char* resultId;
        const char* result;
        const char* question;
    };
    const Case cases[] = {
        {"alert", true, nullptr, nullptr, nullptr, "保存成功！"},
        {"confirm", true, nullptr, "confirm-result", "yes", "确定删除这条销售记录吗？"},
        {"confirm", false, nullptr, "confirm-result", "no", "确定删除这条销售记录吗？"},
        {"prompt", true, "FP-2009-0601", "prompt-result", "FP-2009-0601", "请输入发票号码："},
        {"prompt", true, nullptr, "prompt-result", "FP-0001", "请输入发票号码："},
        {"prompt", false, "ignored", "prompt-result", "(null)", "请输入发票号码："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.answer ? " ok" : " cancel"));
        std::vector<QString> asked;
        // Confirm must ask with OK and Cancel; alert asks with OK only. The hook's return value is
        // the clerk's answer.
        g_messageHook.set([&](QWidget*, const QString& text, MessageButtons buttons) {
            asked.push_back(text);
            EXPECT_EQ(buttons,
                      std::string(c.button) == "confirm" ? MessageButtons::OkCancel : MessageButtons::Ok);
            return c.answer;
        });
        // Every prompt must arrive with the page's default value "FP-0001". A null typed value
        // leaves that default, and the page then reports it.
        g_promptHook.set([&](QWidget*, const QString& question, QString& value) {
            asked.push_back(question);
            EXPECT_EQ(value, QStringLiteral("FP-0001"));
            if (c.typed)
                value = QString::fromUtf8(c.typed);
            return c.answer;
        });
        js(QStringLiteral("document.getElementById('%1').click()").arg(c.button));
        ASSERT_TRUE(WaitFor([&] { return !asked.empty(); }));
        // Exactly one question per click, so a dialog shown twice fails here.
        EXPECT_EQ(asked, std::vector<QString>{QString::fromUtf8(c.question)});
        if (c.resultId) {
            const QString id = QString::fromUtf8(c.resultId);
            EXPECT_TRUE(WaitFor([&] {
                return js(QStringLiteral("document.getElementById('%1').textContent").arg(id)).toString() ==
                       QString::fromUtf8(c.result);
            }));
            // Clears the result element, so the next case's wait cannot be satisfied by the
            // previous answer.
            js(QStringLiteral("document.getElementById('%1').textContent=''").arg(id));
        }
    }
    // TearDown does not clear g_messageHook. This leaves a lambda that captures only the fixture
    // instead of the loop's locals.
    g_messageHook.set([this](QWidget*, const QString& text, MessageButtons) {
        m_messages.messages.push_back(text);
        return true;
    });
}

TEST_F(PageDialogs, AlertShowsAMessageBoxCaptionedForTheProgram)
{
    open(page("/pages/dialogs"));
    // With no hook, the browser shows a real QMessageBox.
    g_messageHook.clear(); // the real box this time
    QString caption, text;
    QTimer poll;
    // The box is modal and blocks js() inside its own event loop. This timer still fires there
    // every 50 ms, reads the active modal box and accepts it, which lets the script finish.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    poll.start(50);
    js(QStringLiteral("document.getElementById('alert').click()"));
    ASSERT_TRUE(WaitFor([&] { return !caption.isEmpty(); }));
    EXPECT_EQ(caption, QStringLiteral("温馨提示"));
    EXPECT_EQ(text, QStringLiteral("保存成功！"));
}

// --- file upload ------------------------------------------------------------------------------------

using Upload = BrowserFixture;

TEST_F(Upload, UploadFieldOpensAFileDialogAndTheChosenFileIsSent)
{
    open(page("/pages/upload"));
    // A known 1234-byte file, so the server's report of the upload can be matched by both name and
    // size.
    const std::string file = m_dir.file("销售发票.pdf");
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(1234, 'x');
    }
    std::vector<FileRequest> requests;
    g_fileDialogHook.set([&](QWidget*, const FileRequest& request) {
        requests.push_back(request);
        return QStringList{QString::fromStdString(file)};
    });
    // A real click is needed: pages may open a file chooser only on a user's gesture.
    click(QStringLiteral("file"));
    ASSERT_TRUE(WaitFor([&] { return !requests.empty(); }));
    EXPECT_EQ(requests[0].choice, FileChoice::OpenOne);
    EXPECT_EQ(requests[0].caption, QStringLiteral("选择要上传的文件"));
    // The first chooser starts in a folder, not at a file path.
    EXPECT_TRUE(QFileInfo(requests[0].suggestion).isDir()) << requests[0].suggestion.toStdString();
    // The chosen file must end up in the input's FileList, read back from the page.
    ASSERT_TRUE(WaitFor(
        [&] { return js(QStringLiteral("document.getElementById('file').files.length")).toInt() == 1; }));

    click(QStringLiteral("files")); // multiple, restricted to .xls and .pdf
    ASSERT_TRUE(WaitFor([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[1].choice, FileChoice::OpenMultiple);
    // The field's accepted types become one filter entry that holds both patterns.
    ASSERT_EQ(requests[1].nameFilters.size(), 1);
    EXPECT_TRUE(requests[1].nameFilters[0].contains(QStringLiteral("*.xls")));
    EXPECT_TRUE(requests[1].nameFilters[0].contains(QStringLiteral("*.pdf")));

    // Submitting loads the server's result page, which reports the attachment's name and byte
    // count.
    const std::size_t before = m_documents.size();
    js(QStringLiteral("document.getElementById('form').submit()"));
    ASSERT_TRUE(WaitFor([&] { return m_documents.size() > before; }));
    EXPECT_EQ(m_documents.back().title, QStringLiteral("上传完成"));
    EXPECT_TRUE(m_documents.back().bodyText.contains(QStringLiteral("attachment: 销售发票.pdf (1234 字节)")))
        << m_documents.back().bodyText.toStdString();
}

TEST_F(Upload, ClosingTheDialogLeavesTheFieldEmpty)
{
    open(page("/pages/upload"));
    int asked = 0;
    g_fileDialogHook.set([&](QWidget*, const FileRequest&) {
        ++asked;
        // An empty list is what a closed dialog gives.
        return QStringList{};
    });
    click(QStringLiteral("file"));
    ASSERT_TRUE(WaitFor([&] { return asked == 1; }));
    // Gives the page time to fill the field if it were going to, before checking that it stayed
    // empty.
    QTest::qWait(200);
    EXPECT_EQ(js(QStringLiteral("document.getElementById('file').files.length")).toInt(), 0);
}

// --- zoom -------------------------------------------------------------------------------------------

TEST(ZoomSteps, FollowTheCommonBrowsersStepsAndStopAtTheEnds)
{
    struct Case
    {
        double current;
        int direction;
        double next;
    };
    // Factors between steps move to the nearest step in the given direction: 1.04 goes up to 1.1
    // and down to 1.0. 0.9999 counts as 1.0, so up gives 1.1. 0.25 and 5.0 are the ends and stay
    // put, and direction 0 changes nothing.
    const Case cases[] = {{1.0, +1, 1.1},  {1.0, -1, 0.9},     {1.1, -1, 1.0},  {0.25, -1, 0.25},
                          {5.0, +1, 5.0},  {1.04, +1, 1.1},    {1.04, -1, 1.0}, {0.9999, +1, 1.1},
                          {0.33, +1, 0.5}, {0.3333, -1, 0.25}, {2.2, +1, 2.5},  {1.0, 0, 1.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NextZoomFactor(c.current, c.direction), c.next) << c.current << " " << c.direction;
}

using Zoom = BrowserFixture;

// The application mouse filter is installed first, so this shows that Ctrl+wheel zoom still gets
// through it to the page.
TEST_F(Zoom, CtrlWheelAndCtrlKeysZoomThePageEvenWithTheMouseFilter)
{
    InstallApplicationMouseFilter();
    open(page("/pages/faq"));
    m_browser->view()->setFocus();
    QWidget* target = m_browser->view()->focusProxy();
    ASSERT_NE(target, nullptr);
    // Each call sends one wheel event of delta ±120, which is one notch, straight to the view's
    // focus proxy with the given modifiers.
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(100, 100), target->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const auto factor = [&] { return m_browser->zoomFactor(); };

    // From 1.0, two notches up give 1.1 and then 1.25, and one notch down returns to 1.1.
    wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(factor(), 1.1, 0.001);
    wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(factor(), 1.25, 0.001);
    wheel(-120, Qt::ControlModifier);
    EXPECT_NEAR(factor(), 1.1, 0.001);
    wheel(-120, Qt::NoModifier); // plain scrolling leaves the zoom alone
    EXPECT_NEAR(factor(), 1.1, 0.001);

    // Ctrl+0 resets to 1.0. Ctrl+= and Ctrl++ both zoom in, so the factor climbs 1.1 then 1.25.
    // Three Ctrl+- then step down through 1.1 and 1.0 to 0.9.
    QTest::keyClick(target, Qt::Key_0, Qt::ControlModifier);
    EXPECT_NEAR(factor(), 1.0, 0.001);
    QTest::keyClick(target, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(factor(), 1.1, 0.001);
    QTest::keyClick(target, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_NEAR(factor(), 1.25, 0.001);
    QTest::keyClick(target, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(factor(), 0.9, 0.001);
    // The page really is drawn larger or smaller: its CSS width follows the factor.
    const double cssWidth = js(QStringLiteral("window.innerWidth")).toDouble();
    // innerWidth in CSS pixels is the view width divided by the factor. A view 800 pixels wide at
    // 0.9 gives about 889, with 3 pixels allowed for rounding and scrollbars.
    EXPECT_NEAR(cssWidth, m_browser->view()->width() / 0.9, 3.0);
    // Removes the application filter by the pointer InstallApplicationMouseFilter returns, so
    // later tests run without it.
    QCoreApplication::instance()->removeEventFilter(InstallApplicationMouseFilter());
}

TEST_F(Zoom, OneWindowsZoomLeavesTheOtherWindowsOfTheSameServerAlone)
{
    // A second window on the same server checks that zoom is kept per window and not per host.
    open(page("/pages/faq"));
    WebBrowser other;
    other.resize(800, 600);
    other.show();
    bool loaded = false;
    QObject::connect(&other, &WebBrowser::documentComplete, [&] { loaded = true; });
    other.navigate(page("/pages/guide"));
    ASSERT_TRUE(WaitFor([&] { return loaded; }));
    m_browser->zoomIn();
    m_browser->zoomIn();
    EXPECT_NEAR(m_browser->zoomFactor(), 1.25, 0.001);
    // Leaves time for any zoom change to reach the other window before checking that it did not.
    QTest::qWait(300);
    EXPECT_NEAR(other.zoomFactor(), 1.0, 0.001);
    double width = 0;
    bool done = false;
    other.page()->runJavaScript(QStringLiteral("window.innerWidth"), [&](const QVariant& v) {
        width = v.toDouble();
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    // The other window's page still lays out at its full widget width, so it really is unzoomed.
    EXPECT_NEAR(width, other.view()->width(), 3.0);
    // And the zoomed window keeps its zoom on its next page.
    open(page("/pages/demo"));
    // Zoom follows the window across navigation.
    EXPECT_NEAR(m_browser->zoomFactor(), 1.25, 0.001);
}

// --- certificates -----------------------------------------------------------------------------------

using Certificates = BrowserFixture;

TEST_F(Certificates, AnUntrustedCertificateIsRefusedWithANoticeNamingTheAddress)
{
    // tlsBaseUrl with no certificate arguments serves one that the browser does not trust.
    const QString address = QString::fromStdString(m_sim.tlsBaseUrl() + "/pages/faq");
    // Clears the request log first, so the empty log below shows that the refused connection sent
    // nothing.
    m_sim.clearLog();
    // The notice arrives as a document of its own and carries the refused address.
    const DocumentInfo& notice = open(address);
    EXPECT_TRUE(notice.certificateRefused);
    EXPECT_FALSE(notice.noAnswer); // shown to the clerk, not hidden as an error page
    EXPECT_EQ(notice.url.toString(), address);
    EXPECT_EQ(notice.title, QStringLiteral("安全证书无效"));
    EXPECT_TRUE(notice.bodyText.contains(address)) << notice.bodyText.toStdString();
    EXPECT_TRUE(notice.bodyText.contains(QStringLiteral("已拒绝连接")));
    EXPECT_TRUE(notice.bodyText.contains(QStringLiteral("证书不是由受信任的机构颁发的")));
    // No request ever reached the server: the connection ended at the certificate.
    EXPECT_EQ(m_sim.requestLog(), "");

    // The same browser goes on to a sound page as usual.
    const DocumentInfo& next = open(page("/pages/faq"));
    EXPECT_FALSE(next.certificateRefused);
    EXPECT_EQ(next.title, QStringLiteral("常见问题"));
}

// The pages and the fetches (login, sync, banners) follow one trust store, the CA bundle Debian's
// update-ca-certificates writes: a store CA added there opens both, a missing one neither.
TEST_F(Certificates, PagesAndFetchesTrustTheCasOfTheSystemBundleAlike)
{
    // Two throwaway CAs. The server's certificate is issued by storeCa, and otherCa fills the
    // bundle when storeCa is left out.
    const test::TestCa storeCa("Pellor Store CA");
    const test::TestCa otherCa("Another CA");
    const std::string base = m_sim.tlsBaseUrl(storeCa.serverCert(), storeCa.serverKey());
    const QString faq = QString::fromStdString(base + "/pages/faq");
    // The same server's sales service, fetched outside the engine through FetchUrl, so the page
    // path and the fetch path are checked against the same bundle.
    const std::string sales = base + "/service/sales?usbkey=T0001&jdxxid=&yjhxid=";
    struct Case
    {
        const char* name;
        std::vector<std::string> cas;
        bool trusted;
    } cases[] = {
        // Refused first: the engine remembers a certificate it was told to accept.
        {"store CA missing", {otherCa.caCert()}, false},
        {"store CA added", {otherCa.caCert(), storeCa.caCert()}, true},
    };
    for (const Case& c : cases) {
        // Each case writes a bundle in a fresh tree with just its CAs, and SetCaBundle points both
        // paths at it before the page is opened.
        test::TempDir tree;
        SetCaBundle(test::DebianCaBundle(tree, c.cas));
        const DocumentInfo& document = open(faq);
        EXPECT_EQ(document.certificateRefused, !c.trusted) << c.name;
        if (c.trusted) {
            EXPECT_EQ(document.title, QStringLiteral("常见问题")) << c.name;
            EXPECT_NO_THROW(EXPECT_NE(FetchUrl(sales).find("<sell"), std::string::npos)) << c.name;
        } else {
            EXPECT_TRUE(document.bodyText.contains(QStringLiteral("证书不是由受信任的机构颁发的"))) << c.name;
            // FetchUrl must throw a NetError that names the certificate. Returning normally counts
            // as a failure.
            try {
                FetchUrl(sales);
                ADD_FAILURE() << c.name << ": the sales list came over an untrusted certificate";
            } catch (const NetError& error) {
                EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
            }
        }
    }
    // Restores the system bundle, so later tests do not trust these throwaway CAs.
    SetCaBundle(SystemCaBundle);
}

TEST_F(Certificates, APageReachedOverHttpsNeverGoesOnOverPlainHttp)
{
    const test::TestCa storeCa("Pellor Store CA");
    // A trusted https server, so the only reason to refuse is the redirect to http, not the
    // certificate.
    const std::string base = m_sim.tlsBaseUrl(storeCa.serverCert(), storeCa.serverKey());
    test::TempDir tree;
    SetCaBundle(test::DebianCaBundle(tree, {storeCa.caCert()}));
    const std::string log = m_dir.file("pellor.log");
    // The log goes to a file in the temp folder, so the refusal line and the absence of the
    // password can be read back.
    OpenLog(log, "pellor");

    // The login's address, sent back to plain http by the server: the password would cross the
    // network in the clear.
    const DocumentInfo& refused =
        open(QString::fromStdString(base + "/to-http/pages/faq?user=md001&pass=Store%202026"));
    // The refusal is treated as no answer and the document keeps its https address. Its error text
    // and body name the blocked redirect.
    EXPECT_TRUE(refused.noAnswer);
    EXPECT_EQ(refused.url.scheme(), QStringLiteral("https"));
    EXPECT_NE(refused.error.indexOf(QStringLiteral("https to plain http")), -1)
        << refused.error.toStdString();
    EXPECT_TRUE(refused.bodyText.contains(QStringLiteral("已阻止不安全的跳转")))
        << refused.bodyText.toStdString();
    const std::string written = ReadFile(log);
    EXPECT_NE(written.find("refused the redirect from https://"), std::string::npos) << written;
    // The logged refusal must not contain the password from the query string.
    EXPECT_EQ(written.find("Store"), std::string::npos) << written;

    // Within https a redirect is followed as ever.
    const DocumentInfo& followed = open(QString::fromStdString(base + "/to-https/pages/faq"));
    EXPECT_FALSE(followed.noAnswer);
    EXPECT_EQ(followed.title, QStringLiteral("常见问题"));
    // An empty path closes the log file, and the system bundle comes back for later tests.
    OpenLog("", "pellor");
    SetCaBundle(SystemCaBundle);
}

// --- crashed renderers ------------------------------------------------------------------------------

using Crashes = BrowserFixture;

TEST_F(Crashes, AKilledRendererIsReloadedOnceAndASecondCrashShowsTheFaultView)
{
    open(page("/pages/kill"));
    int crashes = 0;
    QObject::connect(m_browser.get(), &WebBrowser::rendererCrashed, [&] { ++crashes; });
    // SIGKILL on the page's render process stands in for a renderer crash. The pid must be
    // positive, meaning a live renderer.
    const auto killRenderer = [&] {
        const qint64 pid = m_browser->page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    };

    // First kill: the page is reloaded and no rendererCrashed is emitted, so crashes stays 0.
    std::size_t before = m_documents.size();
    killRenderer();
    ASSERT_TRUE(WaitFor([&] { return m_documents.size() > before; }));
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(m_documents.back().title, QStringLiteral("渲染进程测试")); // reloaded
    EXPECT_FALSE(m_documents.back().noAnswer);

    // Second kill on the same page: rendererCrashed fires once, and the window gets the fault view
    // instead of another reload.
    before = m_documents.size();
    killRenderer();
    ASSERT_TRUE(WaitFor([&] { return m_documents.size() > before; }));
    EXPECT_EQ(crashes, 1);
    EXPECT_TRUE(m_documents.back().noAnswer); // what windows hide behind their fault view
    EXPECT_EQ(m_documents.back().title, QStringLiteral("该页无法显示"));

    // The window opens another page: a fresh renderer, and a later crash is reloaded again.
    open(page("/pages/faq"));
    EXPECT_EQ(m_documents.back().title, QStringLiteral("常见问题"));
    before = m_documents.size();
    killRenderer();
    ASSERT_TRUE(WaitFor([&] { return m_documents.size() > before; }));
    EXPECT_EQ(m_documents.back().title, QStringLiteral("常见问题"));
    EXPECT_EQ(crashes, 1);
}

TEST_F(Crashes, TheOwnNoticePagesNeverReachTheWindowsNavigationRules)
{
    // A window's rules look into every address (the main window redirects by keys found anywhere
    // in it): the notice pages carry the refused address in their text and must not be taken for
    // a navigation of the platform's.
    std::vector<QString> seen;
    // The hook records every address that reaches the window's navigation rules, including the
    // certificate notice and the crash fault view produced below.
    m_browser->setBeforeNavigate([&](Navigation& n) { seen.push_back(n.url); });
    open(QString::fromStdString(m_sim.tlsBaseUrl() + "/pages/faq"));
    EXPECT_TRUE(m_documents.back().certificateRefused);
    open(page("/pages/kill"));
    // Two kills on the kill page give a reload and then the fault view, so both kinds of notice
    // page have been shown.
    for (int crash = 0; crash < 2; ++crash) {
        const std::size_t before = m_documents.size();
        ::kill(static_cast<pid_t>(m_browser->page()->renderProcessPid()), SIGKILL);
        ASSERT_TRUE(WaitFor([&] { return m_documents.size() > before; }));
    }
    EXPECT_TRUE(m_documents.back().noAnswer);
    // No data: address may have reached the rules, and the hook must have seen at least the real
    // navigations.
    for (const QString& url : seen)
        EXPECT_FALSE(url.startsWith(QStringLiteral("data:"))) << url.left(80).toStdString();
    EXPECT_FALSE(seen.empty());
}

TEST_F(Crashes, TheKillAddressEndsTheRendererLikeACrash)
{
    // (The kill page's own link is refused by the engine: web content may not open chrome:
    // addresses. The window's own navigation may.)
    open(page("/pages/kill"));
    int crashes = 0;
    QObject::connect(m_browser.get(), &WebBrowser::rendererCrashed, [&] { ++crashes; });
    std::vector<int> terminated;
    QObject::connect(
        m_browser->page(), &QWebEnginePage::renderProcessTerminated,
        [&](QWebEnginePage::RenderProcessTerminationStatus status, int) { terminated.push_back(status); });
    std::size_t before = m_documents.size();
    m_browser->navigate(QStringLiteral("chrome://kill"));
    // Both the termination and the reload document are awaited, because they arrive separately.
    ASSERT_TRUE(WaitFor([&] { return terminated.size() == 1 && m_documents.size() > before; }));
    EXPECT_NE(terminated[0], QWebEnginePage::NormalTerminationStatus);
    EXPECT_EQ(m_documents.back().title, QStringLiteral("渲染进程测试")); // the page before, reloaded
    EXPECT_EQ(crashes, 0);

    before = m_documents.size();
    // A second kill on the same page counts as a crash and ends in the fault view, just as SIGKILL
    // does.
    m_browser->navigate(QStringLiteral("chrome://kill"));
    ASSERT_TRUE(WaitFor([&] { return crashes == 1 && m_documents.size() > before; }));
    EXPECT_TRUE(m_documents.back().noAnswer);
}

// --- what may leave a page --------------------------------------------------------------------------

// Records every address the program hands to the desktop: in the process (Qt's URL handlers are
// asked before anything is started) and at the desktop's opener (a fake xdg-open first on PATH).
class DesktopOpener : public QObject
{
    Q_OBJECT
public:
    // Writes a shell script named xdg-open that appends its arguments to the record file. It marks
    // the script executable and puts its folder first on PATH, then registers this object's record
    // slot as Qt's handler for each scheme. An address handed to the desktop is therefore caught
    // whichever route it takes.
    explicit DesktopOpener(const std::string& folder) : m_record(folder + "/xdg-open.called")
    {
        const std::string script = folder + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\necho \"xdg-open called with: $*\" >> '" << m_record << "'\n";
        ::chmod(script.c_str(), 0755);
        m_path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(folder) + ':' + m_path);
        for (const char* scheme : Schemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "record");
    }
    // Reverses both registrations: every handler is unset and PATH is restored to its value before
    // the constructor.
    ~DesktopOpener() override
    {
        for (const char* scheme : Schemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        qputenv("PATH", m_path);
    }
    // What reached the desktop, both ways.
    std::string calls() const { return ReadFile(m_record) + m_seen.join(QLatin1Char(' ')).toStdString(); }

public slots:
    void record(const QUrl& url) { m_seen << url.toString(); }

private:
    // http, https and file are included, so even a web or local address handed to the desktop is
    // caught.
    static constexpr const char* Schemes[] = {"ssh", "mailto", "x-custom", "http", "https", "file"};
    std::string m_record;
    QByteArray m_path;
    QStringList m_seen;
};

// Each test writes the program's log to its own file, which the tests read to find the refusal
// lines.
class WaysOut : public BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        m_logPath = m_dir.file("pellor.log");
        OpenLog(m_logPath, "pellor");
    }
    // The log is closed before the browser goes, and the base TearDown follows.
    void TearDown() override
    {
        OpenLog("", "pellor");
        BrowserFixture::TearDown();
    }
    std::string log() const { return ReadFile(m_logPath); }

    // A real click on an element of `browser`'s page.
    void clickIn(WebBrowser& browser, const QString& elementId, Qt::MouseButton button = Qt::LeftButton)
    {
        QVariantList box;
        bool done = false;
        browser.page()->runJavaScript(
            QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                           "return [r.left+r.width/2, r.top+r.height/2];})()")
                .arg(elementId),
            [&](const QVariant& value) {
                box = value.toList();
                done = true;
            });
        ASSERT_TRUE(WaitFor([&] { return done; }));
        ASSERT_EQ(box.size(), 2) << elementId.toStdString();
        QWidget* target = browser.view()->focusProxy();
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, button, {}, QPoint(box[0].toInt(), box[1].toInt()));
    }

    std::string m_logPath;
};

TEST(PageSchemes, OnlyTheWebsOwnSchemesAreAPagesToGo)
{
    // Scheme checks ignore case, as HTTPS shows. An empty scheme is not a page scheme.
    for (const char* scheme : {"http", "https", "HTTPS", "about", "data", "blob"})
        EXPECT_TRUE(IsPageScheme(QString::fromLatin1(scheme))) << scheme;
    for (const char* scheme : {"ssh", "mailto", "x-custom", "file", "ftp", "javascript", "chrome", "tel", ""})
        EXPECT_FALSE(IsPageScheme(QString::fromLatin1(scheme))) << scheme;
}

TEST_F(WaysOut, LinksToOtherProgramsNeverReachTheDesktop)
{
    DesktopOpener opener(m_dir.path());
    open(page("/pages/help/2"));
    // Real clicks on three links to other programs, then a script's navigation. None of these may
    // reach the desktop.
    for (const char* id : {"ssh", "mailto", "custom"})
        clickIn(*m_browser, QString::fromLatin1(id));
    // A script's navigation and a server's redirect are pages' ways too.
    js(QStringLiteral("location.href='x-custom:from-script'"));
    // Nothing arrives when a way out is refused, so the test just waits a fixed time before
    // checking.
    QTest::qWait(1500);
    EXPECT_EQ(opener.calls(), "");
    const std::string written = log();
    for (const char* address : {"ssh://127.0.0.1/", "mailto:x@example.com?subject=hi", "x-custom:whatever"})
        EXPECT_NE(written.find(std::string("refused a page's way to ") + address), std::string::npos)
            << address << "\n"
            << written;
    // The page that offered the links stays loaded.
    EXPECT_EQ(m_browser->Document().title, QStringLiteral("使用帮助")); // the page stays
}

TEST_F(WaysOut, APageOpensOnlyAFewPopUpsPerClickOfTheUser)
{
    std::vector<std::unique_ptr<WebBrowser>> popups;
    // Each pop-up becomes a real WebBrowser owned by this vector, so the count is the number of
    // windows actually opened.
    m_browser->setNewWindow([&] {
        popups.push_back(std::make_unique<WebBrowser>());
        return popups.back().get();
    });
    // The page tries to open 40 windows on load. Exactly PopupsPerUserAction of them may open, and
    // the refusal is logged.
    open(page("/pages/popup-storm?n=40"));
    QTest::qWait(1500);
    EXPECT_EQ(popups.size(), std::size_t(PopupsPerUserAction));
    EXPECT_NE(log().find("refused a pop-up window of"), std::string::npos);

    // Each click of the user opens what it asks for again.
    open(page("/pages/popup"));
    // A fresh user click allows one more pop-up each time, both through window.open and through a
    // link's target.
    clickIn(*m_browser, QStringLiteral("open"));
    ASSERT_TRUE(WaitFor([&] { return popups.size() == std::size_t(PopupsPerUserAction) + 1; }));
    clickIn(*m_browser, QStringLiteral("open-target"));
    ASSERT_TRUE(WaitFor([&] { return popups.size() == std::size_t(PopupsPerUserAction) + 2; }));
}

TEST_F(WaysOut, TextsOfPagesShowAsPlainText)
{
    open(page("/pages/dialogs"));
    g_messageHook.clear(); // the real box
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The alert's text must reach the box as literal markup, with the plain-text format set,
        // so the page's tags show as characters.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            format = box->textFormat();
            box->accept();
        }
    });
    poll.start(50);
    js(QStringLiteral("document.getElementById('alert-markup').click()"));
    ASSERT_TRUE(WaitFor([&] { return !text.isEmpty(); }));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<h1 style=\"color:red\">"))) << text.toStdString();

    // A prompt's question likewise.
    g_promptHook.clear();
    QTimer::singleShot(0, [] {});
    bool plain = false;
    QTimer promptPoll;
    // Looks for any modal dialog and checks that its first label shows plain text. Rejecting the
    // dialog lets AskText return.
    QObject::connect(&promptPoll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            QLabel* label = dialog->findChild<QLabel*>();
            plain = label && label->textFormat() == Qt::PlainText;
            dialog->reject();
        }
    });
    promptPoll.start(50);
    QString value;
    // The question is given with bold tags, which must appear as typed.
    AskText(nullptr, QStringLiteral("<b>发票号码</b>"), value);
    EXPECT_TRUE(plain);
}

TEST(DownloadNames, ANameFromTheServerIsOnlyAName)
{
    // A proposed name keeps only its last part: any path, leading dots and spaces, and control
    // characters are dropped. When nothing is left, a fixed fallback name is used. For example,
    // "../../../../root/.bashrc" becomes "bashrc".
    const struct
    {
        const char* proposed;
        const char* saved;
    } cases[] = {
        {"家电下乡产品价格表.xls", "家电下乡产品价格表.xls"},
        {"../../../../root/.bashrc", "bashrc"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {".profile", "profile"},
        {" . .hidden.txt", "hidden.txt"},
        {"a\x01"
         "b\x7f.txt",
         "ab.txt"},
        {"../", "下载文件"},
        {"", "下载文件"},
        {"...", "下载文件"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeDownloadName(QString::fromUtf8(c.proposed)), QString::fromUtf8(c.saved)) << c.proposed;
}

TEST_F(WaysOut, ADownloadsProposedNameClimbsNowhere)
{
    open(page("/pages/help/2"));
    std::vector<FileRequest> requests;
    g_fileDialogHook.set([&](QWidget*, const FileRequest& request) {
        requests.push_back(request);
        // An empty list cancels, so only the proposal is examined and nothing is written.
        return QStringList{};
    });
    clickIn(*m_browser, QStringLiteral("download"));
    ASSERT_TRUE(WaitFor([&] { return !requests.empty(); }));
    // The proposal keeps only the cleaned name, sits in an existing folder and not in the home
    // folder itself.
    EXPECT_EQ(QFileInfo(requests[0].suggestion).fileName(), QStringLiteral("bashrc"));
    EXPECT_NE(QFileInfo(requests[0].suggestion).absolutePath(), QDir::homePath());
    EXPECT_TRUE(QFileInfo(QFileInfo(requests[0].suggestion).absolutePath()).isDir());
}

// Under the lock a browser made for the help window is confined: every way out of its page does
// nothing, it has a session of its own, and the windows behind the lock take no input.
TEST_F(WaysOut, UnderTheLockNoPageGetsOut)
{
    // Every way out is counted: print dialogs, file dialogs, pop-up requests (answered with
    // nullptr so nothing opens) and desktop calls. All of them must stay at zero while the lock is
    // up.
    DesktopOpener opener(m_dir.path());
    int printDialogs = 0;
    int fileDialogs = 0;
    g_printDialogHook.set([&](QWidget*, QPrinter&) {
        ++printDialogs;
        return false;
    });
    g_fileDialogHook.set([&](QWidget*, const FileRequest&) {
        ++fileDialogs;
        return QStringList{};
    });
    int popups = 0;
    const auto newWindow = [&]() -> WebBrowser* {
        ++popups;
        return nullptr;
    };
    m_browser->setNewWindow(newWindow);

    open(page("/pages/faq"));
    QWidget lockWindow;
    // The LockHold raises the lock for as long as it lives. m_browser existed before it, so it is
    // disabled and restricted but not confined.
    auto hold = std::make_unique<LockHold>(&lockWindow);
    ASSERT_TRUE(LockIsUp());
    EXPECT_FALSE(m_browser->isEnabled()) << "a window from before the lock takes input";
    EXPECT_TRUE(m_browser->isRestricted());
    EXPECT_FALSE(m_browser->isConfined());

    // The help window's browser, made under the lock.
    WebBrowser help;
    help.resize(800, 600);
    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    // A browser made while locked is confined and gets a profile of its own, not the shared one.
    ASSERT_TRUE(help.isConfined());
    EXPECT_NE(help.page()->profile(), SharedWebProfile());
    help.setNewWindow(newWindow);
    std::vector<DocumentInfo> documents;
    QObject::connect(&help, &WebBrowser::documentComplete,
                     [&](const DocumentInfo& d) { documents.push_back(d); });
    help.navigate(page("/pages/help/2"));
    ASSERT_TRUE(WaitFor([&] { return !documents.empty(); }));

    help.view()->setFocus();
    // Keyboard routes first: Ctrl+P and Ctrl+S on the help page.
    QTest::keyClick(help.view()->focusProxy(), Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(help.view()->focusProxy(), Qt::Key_S, Qt::ControlModifier);
    // Each link or button of the help page is clicked in turn, with a pause so any dialog or
    // window it opens would have time to show.
    for (const char* id : {"download", "print", "blank", "open", "file", "ssh", "mailto", "custom"}) {
        clickIn(help, QString::fromLatin1(id));
        QTest::qWait(300);
    }
    // A page behind the lock, by script: no print dialog, no pop-up, no download comes up over the lock.
    js(QStringLiteral("window.print(); window.open('/pages/faq'); location.href='/files/notice';"));
    // Waits until the log records two refused downloads before checking anything else.
    EXPECT_TRUE(WaitFor([&] { return Occurrences(log(), "refused while locked: a download of") == 2; }))
        << log();
    QTest::qWait(500);

    // The context menu offers Copy and nothing else.
    QTimer poll;
    QStringList menuActions;
    // Collects the visible actions of whatever menu is showing, then closes it so the wait can
    // end.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) {
                for (QAction* action : menu->actions())
                    if (action->isVisible())
                        menuActions << action->text();
                menu->close();
            }
    });
    poll.start(50);
    emit help.view()->customContextMenuRequested(QPoint(50, 50));
    ASSERT_TRUE(WaitFor([&] { return !menuActions.isEmpty(); }));
    poll.stop();
    EXPECT_EQ(menuActions.size(), 1) << menuActions.join(QLatin1Char('|')).toStdString();
    // The only entry must be the page's own Copy action.
    EXPECT_EQ(help.page()->action(QWebEnginePage::Copy)->text(), menuActions.value(0));

    EXPECT_EQ(printDialogs, 0);
    EXPECT_EQ(fileDialogs, 0);
    EXPECT_EQ(popups, 0);
    EXPECT_EQ(opener.calls(), "");
    EXPECT_EQ(help.downloads()->count(), 0);
    EXPECT_EQ(m_browser->downloads()->count(), 0);
    EXPECT_EQ(help.Document().title, QStringLiteral("使用帮助"));
    const std::string written = log();
    for (const char* refused : {"printing", "a pop-up window of", "a download of", "a file dialog"})
        EXPECT_NE(written.find(std::string("while locked: ") + refused), std::string::npos) << refused << "\n"
                                                                                            << written;

    // Unlocked: the windows take input again and a browser made now prints as before; the one made
    // under the lock stays confined.
    hold.reset();
    EXPECT_FALSE(LockIsUp());
    EXPECT_TRUE(m_browser->isEnabled());
    EXPECT_FALSE(m_browser->isRestricted());
    EXPECT_TRUE(help.isRestricted());
    open(page("/pages/print"));
    // After unlocking, the print hook is still counting, so one dialog now shows that printing
    // works again for the older window.
    js(QStringLiteral("document.getElementById('print').click()"));
    EXPECT_TRUE(WaitFor([&] { return printDialogs == 1; }));
}

} // namespace
} // namespace pellor

#include "BrowserFeaturesTest.moc"
