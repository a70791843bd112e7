#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QWidget>

#include "widgets/TImage.h"
#include "login/LoginWindow.h"
#include "shell/LockWindow.h"
#include "tools/artwork/LockArtwork.h"
#include "tools/artwork/LoginArtwork.h"
#include "tests/support/GuiTest.h"

namespace pellor {
namespace {

using artwork::CarriedRects;

// A window and what its artwork carries: every face and frame the pictures draw for a control must
// lie on that control as the window places it.
struct Case
{
    const char* name;
    std::function<std::unique_ptr<QWidget>()> build;
    std::function<CarriedRects()> carried;
};

// A rectangle as a reader of a failure wants it: "x,y width×height".
std::string Describe(const QRect& rect)
{
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
           "×" + std::to_string(rect.height());
}

std::string PlaceInWindow(const QWidget* window, const QWidget* control)
{
    return Describe(QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
}

QString ToQString(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

TEST(ArtworkLayout, EveryFaceTheArtworkDrawsLiesOnItsControl)
{
    test::AppFolder folder;
    const Case cases[] = {
        {"login window", [] { return std::make_unique<TfrmLogin>(); }, artwork::LoginArtworkRects},
        {"lock window", [] { return std::make_unique<TfrmSysLock>(); }, artwork::LockArtworkRects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QWidget> window = c.build();
        const CarriedRects carried = c.carried();
        ASSERT_FALSE(carried.empty());
        std::set<QString> drawn;
        for (const LayoutControl& piece : carried) {
            const QString name = ToQString(piece.name);
            SCOPED_TRACE(name.toStdString());
            drawn.insert(name);
            const auto* control = window->findChild<QWidget*>(name);
            ASSERT_NE(control, nullptr) << "the artwork draws for a control the window does not have";
            EXPECT_EQ(PlaceInWindow(window.get(), control), Describe(piece.rect.to<QRect>()));
        }
        // Every picture button of the window has its face in the artwork.
        for (const TImage* button : window->findChildren<TImage*>()) {
            if (button->objectName().startsWith(QLatin1String("qzv_"))) {
                EXPECT_TRUE(drawn.contains(button->objectName()))
                    << button->objectName().toStdString() << " has no face in the artwork";
            }
        }
    }
}

} // namespace
} // namespace pellor
