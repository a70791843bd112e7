#include "shell/LockWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QScreen>

#include "core/Session.h"
#include "core/image/TileImage.h"
#include "core/log/Log.h"
#include "browser/MessageBox.h"
#include "shell/LockLayout.h"

namespace pellor {

bool TfrmSysLock::Unlocked = false;

namespace {

void LoadOr(TImage* image, const char* file, const QPixmap& fallback)
{
    try {
        image->loadPicture(ImagePath(QString::fromLatin1(file)));
    } catch (const ImageError&) {
        // The artwork comes from the images folder like every window's; without it the window
        // keeps its plain colours and stays usable.
        image->setPicture(fallback);
    }
}

QPixmap Plain(int width, int height, QColor colour)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

QRect PlaceOf(const char* name)
{
    return LockRect(name).to<QRect>();
}

} // namespace

// On top of the account windows that stay on top themselves, so that none covers it.
TfrmSysLock::TfrmSysLock(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSysLock"));
    setWindowTitle(QStringLiteral("系统锁定"));
    setWindowModality(Qt::ApplicationModal);
    QFont base(QStringLiteral("宋体"));
    base.setPixelSize(12);
    setFont(base);
    setFixedSize(LockWidth, LockHeight);

    m_chrome = new WindowChrome(this, {.activeOnly = false});
    buildTitle(base);
    buildBody();
    buildControls();
    connectControls();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The title strip with the program's name.
void TfrmSysLock::buildTitle(const QFont& base)
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(PlaceOf("Panel1"));
    Image1 = NewPicture(Panel1, "Image1", PictureFit::Stretch);
    Image1->setGeometry(QRect(QPoint(0, 0), Panel1->size()));
    LoadOr(Image1, "lock_title.jpg", Plain(8, LockTitleHeight, QColor(0x1e, 0x66, 0xb8)));
    lbAppName = NewAppNameLabel(Panel1, base);
    lbAppName->setGeometry(PlaceOf("lbAppName"));
}

// The body between its two edges, and the bottom strip.
void TfrmSysLock::buildBody()
{
    Image4 = NewPicture(this, "Image4", PictureFit::Stretch);
    Image4->setGeometry(PlaceOf("Image4"));
    LoadOr(Image4, "lock_body.jpg", Plain(8, 8, QColor(0xee, 0xf3, 0xf9)));

    Image3 = NewPicture(this, "Image3", PictureFit::Stretch);
    Image3->setGeometry(PlaceOf("Image3"));
    LoadOr(Image3, "lock_edge.jpg", Plain(LockEdgeWidth, 8, QColor(0x23, 0x5f, 0xae)));
    Image2 = NewPicture(this, "Image2", PictureFit::Stretch);
    Image2->setGeometry(PlaceOf("Image2"));
    Image2->setPicture(Image3->picture());

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(PlaceOf("Panel2"));
    Image7 = NewPicture(Panel2, "Image7", PictureFit::Stretch);
    Image7->setGeometry(0, 0, LockWidth - LockBottomCornerWidth, LockBottomHeight);
    LoadOr(Image7, "lock_bottom.jpg", Plain(8, LockBottomHeight, QColor(0x23, 0x5f, 0xae)));
    Image6 = NewPicture(Panel2, "Image6", PictureFit::Stretch);
    Image6->setGeometry(LockWidth - LockBottomCornerWidth, 0, LockBottomCornerWidth, LockBottomHeight);
    Image6->setPicture(Image7->picture());
}

// The password field and the unlock picture, both drawn on the body's artwork.
void TfrmSysLock::buildControls()
{
    edPWD = new QLineEdit(this);
    edPWD->setObjectName(QStringLiteral("edPWD"));
    edPWD->setEchoMode(QLineEdit::Password);
    edPWD->setFrame(false);
    edPWD->setGeometry(PlaceOf("edPWD"));
    edPWD->setStyleSheet(QStringLiteral("QLineEdit { background: white; lineedit-password-character: 42; }"));
    edPWD->setAccessibleName(QStringLiteral("密码"));

    qzv_js = NewPicture(this, "qzv_js");
    qzv_js->setGeometry(PlaceOf("qzv_js"));
    qzv_js->setCursor(Qt::PointingHandCursor);
    qzv_js->setToolTip(QStringLiteral("解锁"));
    // Tab from the field reaches it and Space presses it; Enter in the field still does nothing.
    qzv_js->makeKeyboardButton();
}

// Dragging by the title and the body, the hover picture of the unlock button, and its click.
void TfrmSysLock::connectControls()
{
    m_chrome->addCaption(Image1);
    m_chrome->addCaption(Image4);
    // The label is a caption area of its own here: its own position counts.
    lbAppName->installEventFilter(this);
    lbAppName->setMouseTracking(true);
    m_chrome->addCaptionForwarder(lbAppName);
    m_chrome->addHoverButton(qzv_js);

    connect(qzv_js, &TImage::click, this, [this] { qzv_jsClick(); });
}

void TfrmSysLock::unlockWith(const QString& password)
{
    edPWD->setText(password);
    qzv_jsClick();
}

void TfrmSysLock::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmSysLock::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // A window system's own hide (the desktop switched away) is no unlock.
    if (!event->spontaneous())
        m_hold.reset();
}

void TfrmSysLock::FormShow()
{
    if (!m_hold)
        m_hold = std::make_unique<LockHold>(this);
    lbAppName->setText(QString::fromStdString(CurrentSession().AppName));
    edPWD->clear();
    Unlocked = false;
    edPWD->setFocus();
    LogInfo("locked by " + CurrentSession().UserName +
            ": until unlocked, only the lock and the help window take input, and no page prints, saves, "
            "downloads, uploads or opens windows");
}

void TfrmSysLock::qzv_jsClick()
{
    if (edPWD->text().toStdString() != CurrentSession().Password) {
        LogInfo("unlock of " + CurrentSession().UserName + " refused: wrong password");
        ShowMessage(this, QString::fromUtf8(WrongPasswordMessage), MessageButtons::Ok);
        return;
    }
    LogInfo("unlocked by " + CurrentSession().UserName);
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
