#include "LockWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "core/Session.h"
#include "core/log/Log.h"
#include "browser/MessageBox.h"

namespace pellor {

bool TfrmSysLock::Unlocked = false;

namespace {

constexpr int ClientWidth = 343;
constexpr int ClientHeight = 266;
constexpr int TitleHeight = 31;
constexpr int BottomHeight = 8;
constexpr int EdgeWidth = 4;

void LoadOr(TImage* image, const char* file, const QPixmap& fallback)
{
    try {
        image->LoadPicture(ImagePath(QString::fromLatin1(file)));
    } catch (const std::exception&) {
        image->SetPicture(fallback);
    }
}

QPixmap Plain(int width, int height, QColor colour)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

} // namespace

TfrmSysLock::TfrmSysLock(QWidget* parent) : QDialog(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSysLock"));
    setWindowTitle(QStringLiteral("系统锁定"));
    setWindowModality(Qt::ApplicationModal);
    QFont base(QStringLiteral("宋体"));
    base.setPixelSize(12);
    setFont(base);
    setFixedSize(ClientWidth, ClientHeight);

    m_chrome = new WindowChrome(this, {.activeOnly = false});

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, ClientWidth, TitleHeight);
    Image1 = NewPicture(Panel1, "Image1", PictureFit::Stretch);
    Image1->setGeometry(0, 0, ClientWidth, TitleHeight);
    // The artwork comes from the images folder like every window's; without it the window keeps
    // its plain colours and stays usable.
    LoadOr(Image1, "lock_title.jpg", Plain(8, TitleHeight, QColor(0x1e, 0x66, 0xb8)));
    lbAppName = NewAppNameLabel(Panel1, base);
    lbAppName->setGeometry(8, 8, 300, 14);

    const int bodyHeight = ClientHeight - TitleHeight - BottomHeight;
    Image4 = NewPicture(this, "Image4", PictureFit::Stretch);
    Image4->setGeometry(EdgeWidth, TitleHeight, ClientWidth - 2 * EdgeWidth, bodyHeight);
    LoadOr(Image4, "lock_body.jpg", Plain(8, 8, QColor(0xee, 0xf3, 0xf9)));

    Image3 = NewPicture(this, "Image3", PictureFit::Stretch);
    Image3->setGeometry(0, TitleHeight, EdgeWidth, bodyHeight);
    LoadOr(Image3, "lock_edge.jpg", Plain(EdgeWidth, 8, QColor(0x23, 0x5f, 0xae)));
    Image2 = NewPicture(this, "Image2", PictureFit::Stretch);
    Image2->setGeometry(ClientWidth - EdgeWidth, TitleHeight, EdgeWidth, bodyHeight);
    Image2->SetPicture(Image3->Picture());

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, ClientHeight - BottomHeight, ClientWidth, BottomHeight);
    Image7 = NewPicture(Panel2, "Image7", PictureFit::Stretch);
    Image7->setGeometry(0, 0, ClientWidth - 15, BottomHeight);
    LoadOr(Image7, "lock_bottom.jpg", Plain(8, BottomHeight, QColor(0x23, 0x5f, 0xae)));
    Image6 = NewPicture(Panel2, "Image6", PictureFit::Stretch);
    Image6->setGeometry(ClientWidth - 15, 0, 15, BottomHeight);
    Image6->SetPicture(Image7->Picture());

    edPWD = new QLineEdit(this);
    edPWD->setObjectName(QStringLiteral("edPWD"));
    edPWD->setEchoMode(QLineEdit::Password);
    edPWD->setFrame(false);
    edPWD->setGeometry(130, 124, 135, 16);
    edPWD->setStyleSheet(QStringLiteral("QLineEdit { background: white; lineedit-password-character: 42; }"));
    edPWD->setAccessibleName(QStringLiteral("密码"));

    qzv_js = NewPicture(this, "qzv_js");
    qzv_js->setGeometry(139, 177, 68, 27);
    qzv_js->setCursor(Qt::PointingHandCursor);
    qzv_js->setToolTip(QStringLiteral("解锁"));
    // Tab from the field reaches it and Space presses it; Enter in the field still does nothing.
    qzv_js->MakeKeyboardButton();

    m_chrome->AddCaption(Image1);
    m_chrome->AddCaption(Image4);
    // The label is a caption area of its own here: its own position counts.
    lbAppName->installEventFilter(this);
    lbAppName->setMouseTracking(true);
    m_chrome->AddCaptionForwarder(lbAppName);
    m_chrome->AddHoverButton(qzv_js);

    connect(qzv_js, &TImage::Click, this, [this] { qzv_jsClick(); });

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmSysLock::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmSysLock::FormShow()
{
    lbAppName->setText(QString::fromStdString(session().AppName));
    edPWD->clear();
    Unlocked = false;
    edPWD->setFocus();
    LogInfo("locked by " + session().UserName);
}

void TfrmSysLock::qzv_jsClick()
{
    if (edPWD->text().toStdString() != session().Password) {
        LogInfo("unlock of " + session().UserName + " refused: wrong password");
        ShowMessage(this, QString::fromUtf8(WrongPasswordMessage), MessageButtons::Ok);
        return;
    }
    LogInfo("unlocked by " + session().UserName);
    Unlocked = true;
    close();
}

void TfrmSysLock::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmSysLock::reject()
{
    if (Unlocked)
        QDialog::reject();
}

void TfrmSysLock::accept()
{
    if (Unlocked)
        QDialog::accept();
}

void TfrmSysLock::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc do nothing here: only a click on the unlock picture tests the password.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

} // namespace pellor
