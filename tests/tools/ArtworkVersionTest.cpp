#include <cstdlib>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "core/Version.h"
#include "tools/artwork/LoginArtwork.h"

namespace pellor {
namespace {

// The login background's status bar, where the version stands.
const QRect StatusBar(0, 489, 866, 24);

// The summed difference of two pictures' pixels over RECT, channel by channel.
long long Difference(const QImage& a, const QImage& b, const QRect& rect)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    long long sum = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum;
}

class LoginArtworkVersionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "artwork_version_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
    }
};

// Another version changes the status bar and nothing else of the picture.
TEST_F(LoginArtworkVersionTest, StatusBarShowsTheVersionItIsGiven)
{
    const QImage first = artwork::DrawLoginBackground(QStringLiteral("1.0"));
    const QImage second = artwork::DrawLoginBackground(QStringLiteral("1.0.1"));
    ASSERT_EQ(first.size(), second.size());
    EXPECT_GT(Difference(first, second, StatusBar), 0)
        << "the status bar shows the same text for 1.0 and 1.0.1";
    const QRect above(0, 0, first.width(), StatusBar.top());
    EXPECT_EQ(Difference(first, second, above), 0);
}

// The drawn login_bg.jpg of this build shows this build's version: its status bar is nearer to the
// drawing of ProgramVersion() than to that of any other version.
TEST_F(LoginArtworkVersionTest, DrawnBackgroundShowsTheBuildsVersion)
{
    const QImage drawn(QStringLiteral(PELLOR_IMAGES_DIR "/login_bg.jpg"));
    ASSERT_FALSE(drawn.isNull()) << "no login_bg.jpg in " PELLOR_IMAGES_DIR;
    const QString built = QString::fromLatin1(ProgramVersion());
    const QImage own = artwork::DrawLoginBackground(built);
    ASSERT_EQ(drawn.size(), own.size());
    for (const QString& other :
         {QStringLiteral("1.0"), QStringLiteral("1.0.1"), built + QStringLiteral(".9")}) {
        if (other == built)
            continue;
        const QImage wrong = artwork::DrawLoginBackground(other);
        EXPECT_LT(Difference(drawn, own, StatusBar), Difference(drawn, wrong, StatusBar))
            << "login_bg.jpg shows " << other.toStdString() << ", the build is " << built.toStdString();
    }
}

} // namespace
} // namespace pellor
