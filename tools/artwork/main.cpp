// Draws the default theme of Pellor's window artwork into a folder: the backgrounds with the button
// faces drawn in, the hover pictures named after their controls (cut from the same drawing with the
// button lit, so they line up to the pixel), the header and frame pieces and the maximise glyphs.
//
//     pellor_artwork <images folder> [<banner folder>]
//
// With a banner folder it also writes the two default banner movies, flash1.qzv and flash2.qzv.
// Every picture is drawn twice: name.jpg, and name@2x.jpg at twice the size for screens at 200 %,
// from the same drawing code (its coordinates stay those of the 100 % picture).

#include <cstdio>

#include <QDir>
#include <QGuiApplication>

#include "tools/artwork/AccountArtwork.h"
#include "tools/artwork/ArtworkKit.h"
#include "tools/artwork/BannerArtwork.h"
#include "tools/artwork/LockArtwork.h"
#include "tools/artwork/LoginArtwork.h"
#include "tools/artwork/MainArtwork.h"

int main(int argc, char** argv)
{
    using namespace pellor::artwork;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: pellor_artwork <images folder> [<banner folder>]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    SetOutputFolder(folder);
    for (int scale = 1; scale <= 2; ++scale) {
        SetScale(scale);
        DrawLoginSet();
        // The banner movies and the icon are not window artwork: drawn once.
        DrawBanner(argc == 3 && scale == 1 ? QString::fromLocal8Bit(argv[2]) : QString());
        DrawAccountSet();
        DrawLockSet();
        DrawMainSet();
        DrawTitleButtons();
    }
    return 0;
}
