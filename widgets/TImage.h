#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace pellor {

// The picture control every window is drawn from. Its picture is empty (the artwork under it
// shows through) or loaded from a JPEG file. `Tag` is the hover flag (1 while a hover picture
// shows) or, on a resize grip, the grip kind (10 side edge, 20 bottom edge, other values both).
// `Hint` names what a button is for; several windows use it as a configuration key.
class TImage : public QWidget
{
    Q_OBJECT
public:
    explicit TImage(const QString& name, QWidget* parent = nullptr);

    int Tag = 0;
    QString Hint;

    // Throws ImageError naming the file when it cannot be read.
    void loadPicture(const QString& path);
    void setPicture(const QPixmap& picture);
    void clearPicture();
    bool hasPicture() const { return !m_picture.isNull(); }
    const QPixmap& picture() const { return m_picture; }

    // Sizes the control to its picture, as a picture with AutoSize does.
    void setAutoSize(bool on);
    // Draws the picture over the whole control instead of at its natural size.
    void setStretch(bool on);

    // Makes the picture a button of the keyboard too: Tab reaches it and a dotted frame marks the
    // focus, Space and Enter click it, and assistive technology sees a button named by its accessible
    // name, its tooltip or its hint (the first that is set) with a press action.
    void makeKeyboardButton();
    bool isKeyboardButton() const { return m_keyboardButton; }
    // What a screen reader says: the accessible name, else the tooltip, else the hint.
    QString spokenName() const;
    // A click from the keyboard or from assistive technology.
    void press();

    QString Name() const { return objectName(); }
    // Screen position of the last mouse event the control received.
    QPoint lastGlobalPos() const { return m_lastGlobal; }

signals:
    void mouseDown(pellor::TImage* sender, Qt::MouseButton button, QPoint pos);
    void mouseMove(pellor::TImage* sender, Qt::MouseButtons buttons, QPoint pos);
    void mouseUp(pellor::TImage* sender, Qt::MouseButton button, QPoint pos);
    // Press and release of the left button over the control.
    void click(pellor::TImage* sender);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    QPixmap m_picture;
    bool m_autoSize = false;
    bool m_stretch = false;
    bool m_keyboardButton = false;
    bool m_spaceDown = false;
    QPoint m_lastGlobal;
};

// A JPEG picture from the artwork, decoded by the core's image helpers. Throws ImageError.
// At 200 % (the application's device pixel ratio above 1) it loads name@2x.jpg where there is one,
// as a pixmap of the same size in device-independent pixels.
QPixmap LoadJpegPixmap(const QString& path);

// 2 on a screen scaled above 100 %, else 1.
int ArtworkScale();
// name@2x.jpg for `path` at scale 2 where that file exists; else `path`.
QString ScaledArtworkPath(const QString& path, int scale);

// ArtworkDir() + file: the program folder's images/.
QString ImagePath(const QString& file);

// A picture control of a window's chrome, named for its artwork: a frame strip is stretched over its
// place, other pictures keep their natural size.
enum class PictureFit
{
    Natural,
    Stretch,
};
TImage* NewPicture(QWidget* parent, const char* name, PictureFit fit = PictureFit::Natural);

// A title button as every window has it: "qzv_fzcd" (菜单), "qzv_zxh" (最小化), "qzv_zdh" (最大化) or
// "qzv_quit" (关闭), with its hint.
TImage* NewTitleButton(QWidget* parent, const char* name);

} // namespace pellor
