#include "LockWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include "core/Session.h"
#include "browser/MessageBox.h"

namespace pellor {

bool TfrmSysLock::Unlocked = false;

namespace {

constexpr int ClientWidth = 343;
constexpr int ClientHeight = 266;
constexpr int TitleHeight = 31;
constexpr int BottomHeight = 8;
constexpr int EdgeWidth = 4;

// Drawn pieces for an installation whose images folder lacks the lock artwork, so the window is
// still recognisable and usable.
QPixmap DrawnTitle()
{
    QPixmap pixmap(ClientWidth, TitleHeight);
    QPainter p(&pixmap);
    QLinearGradient band(0, 0, 0, TitleHeight);
    band.setColorAt(0, QColor(0x4d, 0x8f, 0xd8));
    band.setColorAt(1, QColor(0x1f, 0x58, 0xa6));
    p.fillRect(pixmap.rect(), band);
    return pixmap;
}

QPixmap DrawnBody(int width, int height)
{
    QPixmap pixmap(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 0, 0, height);
    body.setColorAt(0, QColor(0xf4, 0xf8, 0xfd));
    body.setColorAt(1, QColor(0xdc, 0xe8, 0xf6));
    p.fillRect(pixmap.rect(), body);
    // A padlock above the field.
    p.setPen(QPen(QColor(0x2c, 0x68, 0xb4), 4));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(width / 2.0 - 14, 22, 28, 30), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2c, 0x68, 0xb4));
    p.drawRoundedRect(QRectF(width / 2.0 - 20, 38, 40, 30), 4, 4);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(width / 2.0, 51), 4, 4);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(QColor(0x1d, 0x3f, 0x66));
    p.drawText(QRectF(0, 68, width, 20), Qt::AlignCenter, QStringLiteral("系统已锁定，请输入登录密码解锁"));
    // The password field lies on the artwork at (130, 124) of the window.
    const QRectF field(130 - EdgeWidth - 4, 124 - TitleHeight - 4, 135 + 8, 16 + 8);
    p.drawText(QRectF(field.left() - 72, field.top(), 68, field.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("登录密码:"));
    p.setPen(QPen(QColor(0x8f, 0xb0, 0xd6), 1));
    p.setBrush(Qt::white);
    p.drawRect(field);
    // The unlock face at (139, 177).
    const QRectF button(139 - EdgeWidth, 177 - TitleHeight, 68, 27);
    QLinearGradient face(button.topLeft(), button.bottomLeft());
    face.setColorAt(0, QColor(0x5a, 0x9b, 0xe6));
    face.setColorAt(1, QColor(0x23, 0x5f, 0xae));
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(button, 4, 4);
    p.setPen(Qt::white);
    p.drawText(button, Qt::AlignCenter, QStringLiteral("解 锁"));
    return pixmap;
}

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
    Image1 = new TImage(QStringLiteral("Image1"), Panel1);
    Image1->setGeometry(0, 0, ClientWidth, TitleHeight);
    Image1->SetStretch(true);
    LoadOr(Image1, "lock_title.jpg", DrawnTitle());
    lbAppName = NewAppNameLabel(Panel1, base);
    lbAppName->setGeometry(8, 8, 300, 14);

    const int bodyHeight = ClientHeight - TitleHeight - BottomHeight;
    Image4 = new TImage(QStringLiteral("Image4"), this);
    Image4->setGeometry(EdgeWidth, TitleHeight, ClientWidth - 2 * EdgeWidth, bodyHeight);
    Image4->SetStretch(true);
    LoadOr(Image4, "lock_body.jpg", DrawnBody(ClientWidth - 2 * EdgeWidth, bodyHeight));

    Image3 = new TImage(QStringLiteral("Image3"), this);
    Image3->setGeometry(0, TitleHeight, EdgeWidth, bodyHeight);
    Image3->SetStretch(true);
    LoadOr(Image3, "lock_edge.jpg", Plain(EdgeWidth, 8, QColor(0x23, 0x5f, 0xae)));
    Image2 = new TImage(QStringLiteral("Image2"), this);
    Image2->setGeometry(ClientWidth - EdgeWidth, TitleHeight, EdgeWidth, bodyHeight);
    Image2->SetStretch(true);
    Image2->SetPicture(Image3->Picture());

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, ClientHeight - BottomHeight, ClientWidth, BottomHeight);
    Image7 = new TImage(QStringLiteral("Image7"), Panel2);
    Image7->setGeometry(0, 0, ClientWidth - 15, BottomHeight);
    Image7->SetStretch(true);
    LoadOr(Image7, "lock_bottom.jpg", Plain(8, BottomHeight, QColor(0x23, 0x5f, 0xae)));
    Image6 = new TImage(QStringLiteral("Image6"), Panel2);
    Image6->setGeometry(ClientWidth - 15, 0, 15, BottomHeight);
    Image6->SetStretch(true);
    Image6->SetPicture(Image7->Picture());

    edPWD = new QLineEdit(this);
    edPWD->setObjectName(QStringLiteral("edPWD"));
    edPWD->setEchoMode(QLineEdit::Password);
    edPWD->setFrame(false);
    edPWD->setGeometry(130, 124, 135, 16);
    edPWD->setStyleSheet(QStringLiteral("QLineEdit { background: white; lineedit-password-character: 42; }"));

    qzv_js = new TImage(QStringLiteral("qzv_js"), this);
    qzv_js->setGeometry(139, 177, 68, 27);
    qzv_js->setCursor(Qt::PointingHandCursor);
    qzv_js->setToolTip(QStringLiteral("解锁"));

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
}

void TfrmSysLock::qzv_jsClick()
{
    if (edPWD->text().toStdString() != session().Password) {
        ShowMessage(this, QString::fromUtf8(WrongPasswordMessage), MessageButtons::Ok);
        return;
    }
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
