#include "browser/WebEngineSetup.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QStringList>
#include <QTranslator>

#include "core/log/Log.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

// Set when the process starts without any OpenGL (see PrepareWebEngine).
bool g_withoutGl = false;

void AddChromiumFlag(const char* flag)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains(flag))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The engine's compositor and Qt Quick paint in software; says why in the log.
void DrawInSoftware(const std::string& why)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    AddChromiumFlag("--disable-gpu");
    LogInfo("web pages drawn in software: " + why);
}

} // namespace

bool HasGraphicsDevice(const std::string& devFolder)
{
    // A GPU's kernel driver makes DRM nodes (dri/card*, dri/renderD*); NVIDIA's own driver makes
    // nvidia*. Without either, no OpenGL library has hardware to drive.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(devFolder + "/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0)
            return true;
    }
    for (const auto& entry : std::filesystem::directory_iterator(devFolder, error)) {
        if (entry.path().filename().string().rfind("nvidia", 0) == 0)
            return true;
    }
    return false;
}

const char* const RootSandboxNotice =
    "pellor: running as root, so Chromium's sandbox is switched off for the web pages; "
    "start the client as the store's normal user to keep it on\n";

void PrepareWebEngine()
{
    // Chromium refuses to start as root with its sandbox on. A normal user keeps it on, unless
    // QTWEBENGINE_DISABLE_SANDBOX asks otherwise; root loses it, and is told.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fputs(RootSandboxNotice, stderr);
        LogInfo(Trim(RootSandboxNotice));
    }
    if (!QCoreApplication::instance()) {
        if (HasGraphicsDevice("/dev")) {
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        } else {
            // No graphics device: OpenGL could only be Mesa's software rasteriser, which the pages
            // would not use anyway. Nothing starts GL: no shared context, no GLX, and the engine's
            // compositor and Qt Quick paint in software from the start.
            g_withoutGl = true;
            if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
                qputenv("QT_XCB_GL_INTEGRATION", "none");
            DrawInSoftware("no graphics device, OpenGL not started");
        }
    }
    // The engine's own texts (form controls such as "选择文件", its error pages) and the language
    // the pages are asked for follow this, not the machine's locale.
    if (!qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--lang="))
        AddChromiumFlag("--lang=zh-CN");
}

void InstallFontSubstitutes()
{
    // The windows are laid out for 宋体; Linux desktops carry Noto CJK instead.
    // Whichever of the Chinese fonts the package may bring is there.
    const QStringList cjk{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("AR PL UMing CN"),
                          QStringLiteral("Droid Sans Fallback")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), cjk);
}

QStringList InstallChineseInterface()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QStringList missing;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase_zh_CN", "qtwebengine_zh_CN"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QString::fromLatin1(catalogue), folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
            missing << QString::fromLatin1(catalogue);
        }
    }
    return missing;
}

bool IsSoftwareGlRenderer(const QString& renderer)
{
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "SwiftShader"})
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

bool PagesDrawnThroughGl()
{
    const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    return shared && shared->isValid() && QQuickWindow::graphicsApi() != QSGRendererInterface::Software;
}

bool DrawPagesInSoftwareWithoutGpu()
{
    if (g_withoutGl)
        return true;
    // The context that the engine shares exists once the application object does; without one
    // (the offscreen platform) the engine chooses by itself. It is asked for its renderer's name
    // before the engine has used it.
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!shared || !shared->isValid())
        return false;
    QOffscreenSurface surface;
    surface.setFormat(shared->format());
    surface.create();
    if (!surface.isValid() || !shared->makeCurrent(&surface))
        return false;
    const auto* name = reinterpret_cast<const char*>(shared->functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    shared->doneCurrent();
    if (!IsSoftwareGlRenderer(renderer))
        return false;
    DrawInSoftware("OpenGL here is " + renderer.toStdString());
    return true;
}

} // namespace pellor
