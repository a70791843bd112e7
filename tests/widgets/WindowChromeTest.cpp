/*
 * Drives WindowChrome, which gives a frameless window its caption drag, hover pictures, maximise
 * button, resize grips and minimise-all, by sending synthetic mouse and key events to the TImage
 * pieces of a ChromeWindow. ChromeWindow builds one fixed layout and registers its pieces with a
 * WindowChrome that is handed the shared g_testGrips as its grip state. Hover state lives on each
 * TImage as Tag 1 plus a loaded picture. The tests check that at most one control holds it, when
 * caption moves and inactive windows clear it, and that the maximise button's pictures, tooltip
 * and accessible name follow the window state whichever call changed it. Most tests create an
 * AppFolder so picture files and configuration are found.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QMouseEvent>
#include <QScreen>

#include "widgets/TImage.h"
#include "widgets/WindowChrome.h"
#include "tests/support/GuiTest.h"

namespace pellor {
namespace {

// The event goes straight to the widget, so its local and global positions are exactly what the
// test passes and need not agree. The caption drag and the grips react to the global position,
// which lets a test move the pointer without moving the widget.
void Send(QWidget* target, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
          Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A plain move whose global position really matches the given local point, as needed for hover
// changes.
void Move(QWidget* target, QPoint local, Qt::MouseButtons buttons = Qt::NoButton)
{
    Send(target, QEvent::MouseMove, local, target->mapToGlobal(local), Qt::NoButton, buttons);
}

// A subclass carries Tag 1 for its own reasons: the hover reset must leave it alone.
class OtherPicture : public TImage
{
    Q_OBJECT
public:
    using TImage::TImage;
};

// Grip state shared by every ChromeWindow. The constructor resets it after registering the grips,
// so each test starts with no resize under way.
GripState g_testGrips;

// A borderless window with the usual chrome pieces.
struct ChromeWindow
{
    // The window is 400×300: a 40-pixel caption, three hover buttons of which qzv_nothing has no
    // picture, a maximise button, the corner, bottom and right-side grips, and an OtherPicture
    // that is never registered with the chrome. activeOnly passes straight into the chrome
    // options.
    explicit ChromeWindow(bool activeOnly = true)
    {
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window.setGeometry(100, 100, 400, 300);
        caption = new TImage(QStringLiteral("Image1"), &window);
        caption->setGeometry(0, 0, 400, 40);
        first = new TImage(QStringLiteral("qzv_dl"), &window);
        first->setGeometry(10, 50, 69, 29);
        second = new TImage(QStringLiteral("qzv_tc"), &window);
        second->setGeometry(100, 50, 68, 30);
        missing = new TImage(QStringLiteral("qzv_nothing"), &window);
        missing->setGeometry(200, 50, 40, 20);
        maximize = new TImage(QStringLiteral("qzv_zdh"), &window);
        maximize->setGeometry(300, 1, 28, 20);
        corner = new TImage(QStringLiteral("Image6"), &window);
        corner->setGeometry(385, 274, 15, 26);
        bottom = new TImage(QStringLiteral("Image7"), &window);
        bottom->setGeometry(0, 274, 385, 26);
        side = new TImage(QStringLiteral("Image2"), &window);
        side->setGeometry(394, 40, 6, 234);
        other = new OtherPicture(QStringLiteral("Other"), &window);
        other->setGeometry(250, 100, 10, 10);

        chrome = new WindowChrome(&window, {.activeOnly = activeOnly, .grips = &g_testGrips});
        chrome->addCaption(caption);
        for (TImage* b : {first, second, missing})
            chrome->addHoverButton(b);
        chrome->setMaximizeButton(maximize);
        chrome->addGrip(corner, GripKind::Corner);
        chrome->addGrip(bottom, GripKind::BottomEdge);
        chrome->addGrip(side, GripKind::SideEdge);
        g_testGrips = GripState{};
    }
    // ASSERT_TRUE inside this void helper ends only the helper on failure, not the calling test.
    void showActive()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    TImage *caption, *first, *second, *missing, *maximize, *corner, *bottom, *side;
    OtherPicture* other;
    WindowChrome* chrome;
};

// Entering a hover button loads its picture at the control's own size and sets Tag 1. Entering
// another button clears the previous one first, and a plain move over the caption clears them all.
TEST(WindowChrome, AtMostOneHoverPictureAndCaptionMovesClearIt)
{
    test::AppFolder folder;
    ChromeWindow w;
    w.showActive();

    Move(w.first, {5, 5});
    EXPECT_EQ(w.first->Tag, 1);
    EXPECT_TRUE(w.first->hasPicture());
    EXPECT_EQ(w.first->picture().size(), QSize(69, 29));

    Move(w.second, {5, 5});
    EXPECT_EQ(w.first->Tag, 0);
    EXPECT_FALSE(w.first->hasPicture());
    EXPECT_EQ(w.second->Tag, 1);
    EXPECT_TRUE(w.second->hasPicture());

    // Grips keep their kind, a subclass keeps its flag: only plain picture controls are touched.
    w.other->Tag = 1;
    Move(w.caption, {200, 30});
    EXPECT_EQ(w.second->Tag, 0);
    EXPECT_FALSE(w.second->hasPicture());
    EXPECT_EQ(w.other->Tag, 1);
    EXPECT_EQ(w.bottom->Tag, static_cast<int>(GripKind::BottomEdge));
    EXPECT_EQ(w.side->Tag, static_cast<int>(GripKind::SideEdge));
}

// qzv_nothing has no picture, so the load fails without a message and Tag stays 0, which lets the
// next hover try again.
TEST(WindowChrome, MissingHoverPictureIsSkippedQuietlyAndTriedAgain)
{
    test::AppFolder folder;
    test::MessageRecorder messages;
    ChromeWindow w;
    w.showActive();
    Move(w.first, {5, 5});
    Move(w.missing, {5, 5});
    EXPECT_EQ(w.missing->Tag, 0);
    EXPECT_FALSE(w.missing->hasPicture());
    EXPECT_EQ(w.first->Tag, 0); // the reset ran before the failed load
    EXPECT_TRUE(messages.messages.empty());
}

// A drag starts only when the press lands at y below 20 in the caption. The window then follows
// the global delta: from (50,19) to (80,49) past the start, it moves by (30,30).
TEST(WindowChrome, CaptionDragsOnlyFromItsTopTwentyPixels)
{
    test::AppFolder folder;
    ChromeWindow w;
    w.showActive();
    const QPoint start = w.window.pos();

    // 19 pixels down: drags (by hand here, as there is no window manager).
    Send(w.caption, QEvent::MouseButtonPress, {50, 19}, start + QPoint(50, 19), Qt::LeftButton,
         Qt::LeftButton);
    Send(w.caption, QEvent::MouseMove, {50, 19}, start + QPoint(80, 49), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.pos(), start + QPoint(30, 30));
    Send(w.caption, QEvent::MouseButtonRelease, {50, 19}, start + QPoint(80, 49), Qt::LeftButton,
         Qt::NoButton);

    // 20 pixels down: no drag.
    const QPoint moved = w.window.pos();
    // y = 20 is the first row outside the drag band.
    Send(w.caption, QEvent::MouseButtonPress, {50, 20}, moved + QPoint(50, 20), Qt::LeftButton,
         Qt::LeftButton);
    Send(w.caption, QEvent::MouseMove, {50, 20}, moved + QPoint(90, 60), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.pos(), moved);
    Send(w.caption, QEvent::MouseButtonRelease, {50, 20}, moved + QPoint(90, 60), Qt::LeftButton,
         Qt::NoButton);

    // A maximised window is not dragged.
    w.chrome->maximize();
    const QPoint maxPos = w.window.pos();
    Send(w.caption, QEvent::MouseButtonPress, {50, 5}, maxPos + QPoint(50, 5), Qt::LeftButton,
         Qt::LeftButton);
    Send(w.caption, QEvent::MouseMove, {50, 5}, maxPos + QPoint(90, 45), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.pos(), maxPos);
}

// With activeOnly set, an inactive window ignores the caption press and leaves a hover flag alone,
// here one set by hand.
TEST(WindowChrome, InactiveWindowNeitherDragsNorClearsHoverPictures)
{
    test::AppFolder folder;
    ChromeWindow w;
    w.window.setGeometry(100, 100, 400, 300);
    w.window.show(); // shown, but another window is active
    QWidget other;
    other.setGeometry(600, 100, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(w.window.isActiveWindow());

    w.first->loadPicture(ImagePath(QStringLiteral("qzv_dl.jpg")));
    w.first->Tag = 1;
    const QPoint start = w.window.pos();
    Send(w.caption, QEvent::MouseButtonPress, {50, 5}, start + QPoint(50, 5), Qt::LeftButton, Qt::LeftButton);
    Send(w.caption, QEvent::MouseMove, {50, 5}, start + QPoint(90, 45), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.pos(), start);
    EXPECT_EQ(w.first->Tag, 1);
}

// The maximise button is not a hover button: its hover picture sets no Tag, so ResetHoverPictures
// leaves it. While maximised it shows qzv_zdh2, and qzv_zdh3 on hover until SyncMaximizeButton
// puts qzv_zdh2 back. Restoring brings back the saved geometry and leaves the button without a
// picture.
TEST(WindowChrome, MaximiseButtonPicturesFollowTheWindowState)
{
    test::AppFolder folder;
    ChromeWindow w;
    w.showActive();
    const QRect normal = w.window.geometry();

    // Hover while normal: the maximise glyph, no flag, not cleared by a reset.
    Move(w.maximize, {5, 5});
    EXPECT_TRUE(w.maximize->hasPicture());
    EXPECT_EQ(w.maximize->Tag, 0);
    w.chrome->ResetHoverPictures();
    EXPECT_TRUE(w.maximize->hasPicture());

    w.chrome->maximizeRestore();
    EXPECT_TRUE(w.chrome->isMaximized());
    EXPECT_EQ(w.window.geometry(), WindowChrome::maximizedGeometry(w.window.screen()));
    const QImage restoreGlyph = LoadJpegPixmap(ImagePath(QStringLiteral("qzv_zdh2.jpg"))).toImage();
    EXPECT_EQ(w.maximize->picture().toImage(), restoreGlyph);

    Move(w.maximize, {5, 5});
    EXPECT_EQ(w.maximize->picture().toImage(),
              LoadJpegPixmap(ImagePath(QStringLiteral("qzv_zdh3.jpg"))).toImage());
    w.chrome->SyncMaximizeButton();
    EXPECT_EQ(w.maximize->picture().toImage(), restoreGlyph);

    w.chrome->maximizeRestore();
    EXPECT_FALSE(w.chrome->isMaximized());
    EXPECT_EQ(w.window.geometry(), normal);
    EXPECT_FALSE(w.maximize->hasPicture());
}

// The tooltip and the accessible name always match and name what the next press will do. Space and
// Return both toggle the state, focus stays on the button, and calling maximize or restore
// directly updates the text too.
TEST(WindowChrome, MaximiseButtonSaysWhatAPressDoesWhicheverWayTheStateChanged)
{
    test::AppFolder folder;
    ChromeWindow w;
    w.showActive();
    const auto said = [&w] {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w.maximize);
        return std::make_pair(w.maximize->toolTip(),
                              accessible ? accessible->text(QAccessible::Name) : QString());
    };
    const auto pair = [](const char* text) {
        return std::make_pair(QString::fromUtf8(text), QString::fromUtf8(text));
    };
    EXPECT_EQ(said(), pair("最大化"));

    // From the keyboard: the button keeps the keyboard and tells the new state.
    w.maximize->setFocus();
    QTest::keyClick(w.maximize, Qt::Key_Space);
    ASSERT_TRUE(w.chrome->isMaximized());
    EXPECT_EQ(said(), pair("还原"));
    QTest::keyClick(w.maximize, Qt::Key_Return);
    ASSERT_FALSE(w.chrome->isMaximized());
    EXPECT_EQ(said(), pair("最大化"));
    EXPECT_TRUE(w.maximize->hasFocus());

    // The exit window is maximised by its opener, not by the button: the name follows all the same.
    w.chrome->maximize();
    EXPECT_EQ(said(), pair("还原"));
    w.chrome->restore();
    EXPECT_EQ(said(), pair("最大化"));
}

// Unlike the silent miss of a hover picture, a failed load of the restore glyph is reported once
// through the message channel, and the window is maximised anyway.
TEST(WindowChrome, MissingMaximiseGlyphGoesToTheErrorReport)
{
    test::AppFolder folder;
    std::filesystem::remove(folder.file("images"));
    std::filesystem::create_directory(folder.file("images"));
    test::MessageRecorder messages;
    ChromeWindow w;
    w.showActive();
    w.chrome->maximizeRestore();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].contains(QStringLiteral("qzv_zdh2.jpg")))
        << messages.messages[0].toStdString();
    EXPECT_TRUE(w.chrome->isMaximized()); // the window state itself changed
}

// The width comes from the whole screen, while the height and top come from the available area.
TEST(WindowChrome, MaximisedSizeIsScreenWidthByWorkAreaHeight)
{
    test::GuiApp();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect r = WindowChrome::maximizedGeometry(screen);
    EXPECT_EQ(r.width(), screen->geometry().width());
    EXPECT_EQ(r.height(), screen->availableGeometry().height());
    EXPECT_EQ(r.top(), screen->availableGeometry().top());
}

// A grip resizes only on a move where both global coordinates differ from the last applied point,
// and then applies the whole delta at once. On the side grip, the move from (500,500) to (525,507)
// adds 25 measured from the press point, not 5 from the held-back move at 520.
TEST(WindowChrome, GripsStepOnlyWhenThePointerMovedOnBothAxes)
{
    test::AppFolder folder;
    ChromeWindow w;
    w.showActive();
    const QSize start = w.window.size();

    struct Step
    {
        TImage* grip;
        QPoint local;
        QPoint global;
        QSize expected;
    };
    // Corner: both axes.
    Send(w.corner, QEvent::MouseButtonPress, {5, 5}, {1000, 1000}, Qt::LeftButton, Qt::LeftButton);
    const Step cornerSteps[] = {
        {w.corner, {5, 5}, {1030, 1000}, start},                 // horizontal only: nothing yet
        {w.corner, {5, 5}, {1040, 1010}, start + QSize(40, 10)}, // the whole movement at once
        {w.corner, {5, 5}, {1040, 1030}, start + QSize(40, 10)}, // vertical only: nothing
    };
    for (const Step& s : cornerSteps) {
        Send(s.grip, QEvent::MouseMove, s.local, s.global, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(w.window.size(), s.expected);
    }
    Send(w.corner, QEvent::MouseButtonRelease, {5, 5}, {1040, 1030}, Qt::LeftButton, Qt::NoButton);
    Send(w.corner, QEvent::MouseMove, {5, 5}, {1090, 1090}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(w.window.size(), start + QSize(40, 10)); // released: no more resizing

    // Side edge: width only, still needs both axes.
    const QSize afterCorner = w.window.size();
    Send(w.side, QEvent::MouseButtonPress, {2, 50}, {500, 500}, Qt::LeftButton, Qt::LeftButton);
    Send(w.side, QEvent::MouseMove, {2, 50}, {520, 500}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.size(), afterCorner);
    Send(w.side, QEvent::MouseMove, {2, 50}, {525, 507}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.size(), afterCorner + QSize(25, 0));
    Send(w.side, QEvent::MouseButtonRelease, {2, 50}, {525, 507}, Qt::LeftButton, Qt::NoButton);

    // Bottom edge: height only, and only from its lowest three pixels.
    const QSize afterSide = w.window.size();
    // The bottom grip reacts only within its lowest three rows, y >= h-3. At h-4 nothing moves and
    // the cursor stays an arrow; at h-3 the full 30-pixel vertical delta since the press applies.
    const int h = w.bottom->height();
    Send(w.bottom, QEvent::MouseButtonPress, {50, h - 1}, {300, 300}, Qt::LeftButton, Qt::LeftButton);
    Send(w.bottom, QEvent::MouseMove, {50, h - 4}, {310, 320}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.size(), afterSide);
    EXPECT_EQ(w.bottom->cursor().shape(), Qt::ArrowCursor);
    Send(w.bottom, QEvent::MouseMove, {50, h - 3}, {315, 330}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.size(), afterSide + QSize(0, 30));
    EXPECT_EQ(w.bottom->cursor().shape(), Qt::SizeVerCursor);
    Send(w.bottom, QEvent::MouseButtonRelease, {50, h - 1}, {315, 330}, Qt::LeftButton, Qt::NoButton);

    // Maximised: grips do nothing.
    w.chrome->maximize();
    const QSize maxSize = w.window.size();
    Send(w.corner, QEvent::MouseButtonPress, {5, 5}, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    Send(w.corner, QEvent::MouseMove, {5, 5}, {140, 140}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.window.size(), maxSize);
}

// Every top-level window is minimised, including one that has no chrome.
TEST(WindowChrome, MinimiseTakesEveryWindowOfTheApplication)
{
    test::AppFolder folder;
    ChromeWindow w;
    w.showActive();
    QWidget second;
    second.setGeometry(600, 100, 100, 100);
    second.show();
    WindowChrome::minimizeApplication();
    EXPECT_TRUE(w.window.isMinimized());
    EXPECT_TRUE(second.isMinimized());
}

} // namespace
} // namespace pellor

#include "WindowChromeTest.moc"
