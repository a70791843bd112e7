/*
 * Draws the login window's background, with the header, the title buttons, the help tiles, the
 * login card, the service buttons, the banner frame and a status bar that shows a version.
 * DrawLogin does all the painting and serves three callers. DrawLoginSet saves the resting picture
 * and, for each button, a hover picture cut from a fresh drawing with that button lit.
 * LoginArtworkRects runs the same drawing only to collect where each control was placed. Every
 * control is placed through the login layout, so a hover cut covers exactly the pixels that the
 * background shows for it.
 */
#include "tools/artwork/LoginArtwork.h"

#include <string_view>

#include <QLinearGradient>

#include "core/Version.h"
#include "login/LoginLayout.h"
#include "tools/artwork/ArtworkIcons.h"

namespace pellor::artwork {

namespace {

// These three names are skipped by DrawLoginSet, because DrawTitleButtons saves hover pictures
// under the same file names.
bool IsTitleButton(const QString& name)
{
    return name == QLatin1String("qzv_fzcd") || name == QLatin1String("qzv_zxh") ||
           name == QLatin1String("qzv_quit");
}

// The login window's background with every face resting, or with the face of `lit` lit. Each control
// whose face or frame it draws is placed from the login layout and listed in `carried`.
QImage DrawLogin(const QString& version, const QString& lit, CarriedRects* carried = nullptr)
{
    // Each control drawn through `place` is recorded in `carried`, in drawing order, only when a
    // list was passed; the image itself does not depend on it.
    auto place = [carried](std::string_view name) {
        const LayoutRect rect = LoginRect(name);
        if (carried)
            carried->push_back({name, rect});
        return rect.to<QRectF>();
    };
    QImage image = Canvas(LoginWidth, LoginHeight, PageBack);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Header with the brand.
    Header(p, QRectF(0, 0, LoginWidth, 105));
    HeaderSheen(p, QRectF(0, 0, LoginWidth, 105));
    QRectF emblem(22, 38, 46, 46);
    QLinearGradient eg(emblem.topLeft(), emblem.bottomLeft());
    eg.setColorAt(0, QColor(0xff, 0xb0, 0x4a));
    eg.setColorAt(1, QColor(0xe8, 0x70, 0x10));
    p.setPen(Qt::NoPen);
    p.setBrush(eg);
    p.drawRoundedRect(emblem, 10, 10);
    p.setPen(Qt::white);
    p.setFont(Font(30, true));
    p.drawText(emblem.adjusted(0, -2, 0, 0), Qt::AlignCenter, QStringLiteral("P"));
    p.setFont(Font(28, true));
    p.drawText(QRectF(80, 34, 200, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pellor"));
    p.setFont(Font(14));
    p.setPen(QColor(0xd6, 0xe8, 0xff));
    p.drawText(QRectF(82, 66, 260, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("门店销售终端 · 家电下乡 以旧换新"));

    // Title buttons.
    TitleButton(p, Glyph::Menu, place("qzv_fzcd"), lit == QLatin1String("qzv_fzcd"));
    TitleButton(p, Glyph::Minimize, place("qzv_zxh"), lit == QLatin1String("qzv_zxh"));
    TitleButton(p, Glyph::Close, place("qzv_quit"), lit == QLatin1String("qzv_quit"));

    // Help tiles.
    TileButton(p, place("qzv_cjwt"), IconQuestion, QStringLiteral("常见问题"),
               lit == QLatin1String("qzv_cjwt"));
    TileButton(p, place("qzv_sqzn"), IconGuide, QStringLiteral("申请指南"), lit == QLatin1String("qzv_sqzn"));
    TileButton(p, place("qzv_gnys"), IconPlay, QStringLiteral("功能演示"), lit == QLatin1String("qzv_gnys"));

    // The login card.
    const QRectF card(12, 114, 252, 366);
    p.setPen(QPen(Line, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawRoundedRect(QRectF(30, 132, 4, 18), 2, 2);
    p.setPen(Ink);
    p.setFont(Font(16, true));
    p.drawText(QRectF(42, 128, 200, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("用户登录"));
    p.setFont(Font(13));
    p.setPen(QColor(0x4a, 0x5d, 0x73));
    // The captions end 6 pixels before their fields.
    const QRectF user = place("cbUser");
    const QRectF password = place("edPWD");
    p.drawText(QRectF(30, user.top(), user.left() - 36, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("用户名："));
    // The password caption sits 2 pixels higher than the user caption, in step with the frame
    // drawn below, which reaches 2.5 pixels above the field.
    p.drawText(QRectF(30, password.top() - 2, password.left() - 36, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("密　码："));
    // The password box has no frame of its own: the artwork gives it one.
    p.setPen(QPen(QColor(0x8f, 0xb0, 0xd6), 1));
    p.setBrush(Qt::white);
    // The half-pixel offsets put the 1-pixel pen on pixel centres. For a field spanning x to x+w,
    // the frame runs from x-0.5 to x+w+1.5, and it runs 2.5 pixels past the field at the top and
    // bottom.
    p.drawRect(password.adjusted(-0.5, -2.5, 1.5, 2.5));

    FaceButton(p, place("qzv_dl"), Face::Primary, {}, QStringLiteral("登 录"),
               lit == QLatin1String("qzv_dl"));
    FaceButton(p, place("qzv_tc"), Face::Secondary, {}, QStringLiteral("退 出"),
               lit == QLatin1String("qzv_tc"));

    p.setPen(QPen(QColor(0xdd, 0xe5, 0xee), 1));
    // The y of 300.5 keeps the 1-pixel rule on a single pixel row instead of blurring it over two.
    p.drawLine(QPointF(30, 300.5), QPointF(246, 300.5));
    p.setPen(QColor(0x7a, 0x8b, 0x9e));
    p.setFont(Font(12));
    p.drawText(QRectF(37, 306, 200, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("账户服务"));
    FaceButton(p, place("qzv_zhsq"), Face::Service, IconPlus, QStringLiteral("账户申请"),
               lit == QLatin1String("qzv_zhsq"));
    FaceButton(p, place("qzv_zhsc"), Face::Service, IconMinus, QStringLiteral("删除用户"),
               lit == QLatin1String("qzv_zhsc"));
    FaceButton(p, place("qzv_zhbd"), Face::Service, IconLink, QStringLiteral("账户绑定"),
               lit == QLatin1String("qzv_zhbd"));
    FaceButton(p, place("qzv_xbxz"), Face::Service, IconDownload, QStringLiteral("新版下载"),
               lit == QLatin1String("qzv_xbxz"));
    p.setPen(QColor(0x98, 0xa7, 0xb8));
    p.setFont(Font(11));
    p.drawText(QRectF(24, 430, 228, 36), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("请使用平台分配的门店账户登录\n忘记密码请联系当地服务商"));

    // Frame of the banner place.
    p.setPen(QPen(Line, 1));
    p.setBrush(Qt::white);
    // The frame is grown by half a pixel on each side, so its line falls just outside the Panel1
    // place and leaves the place itself white.
    p.drawRect(place("Panel1").adjusted(-0.5, -0.5, 0.5, 0.5));

    // Status bar.
    QLinearGradient fg(0, 488, 0, LoginHeight);
    fg.setColorAt(0, QColor(0xe6, 0xec, 0xf4));
    fg.setColorAt(1, QColor(0xd3, 0xdd, 0xea));
    p.fillRect(QRectF(0, 488, LoginWidth, LoginHeight - 488), fg);
    p.setPen(QColor(0xb9, 0xc8, 0xda));
    p.drawLine(QPointF(0, 488.5), QPointF(LoginWidth, 488.5));
    p.setPen(QColor(0x7a, 0x8b, 0x9e));
    p.setFont(Font(11));
    // The version text is right-aligned against x 866 (560 + 306).
    p.drawText(QRectF(560, 490, 306, 24), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Pellor 门店终端  版本 ") + version);
    return image;
}

// The version the background shows is the one of this build, the programs' own.
QString BuildVersion()
{
    // ProgramVersion's bytes are read as Latin-1.
    return QString::fromLatin1(ProgramVersion());
}

} // namespace

// No control is lit and no rectangles are collected, so only the version differs from the saved
// login_bg.jpg.
QImage DrawLoginBackground(const QString& version)
{
    return DrawLogin(version, QString());
}

void DrawLoginSet()
{
    Save(DrawLogin(BuildVersion(), QString()), QStringLiteral("login_bg.jpg"));
    // The hover pictures of the window's own buttons, cut from the drawing with the button lit; the
    // title buttons' hover pictures are every window's.
    for (const LayoutControl& control : LoginLayout) {
        // The string is built from the view's data and size, so it does not rely on a terminating
        // zero.
        const QString name = QString::fromLatin1(control.name.data(), qsizetype(control.name.size()));
        // Only controls named with the qzv_ prefix get a hover picture. Fields such as cbUser and
        // edPWD and the Panel1 place are passed over, as are the title buttons.
        if (!name.startsWith(QLatin1String("qzv_")) || IsTitleButton(name))
            continue;
        // Each hover picture costs a whole redraw with that control lit. It is then cut at the
        // control's layout rectangle, which is the same rectangle `place` used.
        Save(Cut(DrawLogin(BuildVersion(), name), control.rect.to<QRect>()), name + QStringLiteral(".jpg"));
    }
}

CarriedRects LoginArtworkRects()
{
    CarriedRects carried;
    // The image is thrown away; only the rectangles that `place` recorded are kept.
    DrawLogin(BuildVersion(), QString(), &carried);
    return carried;
}

} // namespace pellor::artwork
