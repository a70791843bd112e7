#pragma once

#include <string>

#include <QStringList>

class QString;

namespace pellor {

// Must run before the application object exists: WebEngine exits as root unless its sandbox is
// switched off (and then this says so on standard error), its views need shared OpenGL contexts
// where there is a graphics device (without one nothing starts OpenGL at all: the pages, Qt Quick
// and the windows paint in software), and its own texts are to be Chinese.
void PrepareWebEngine();

// What the client prints when it switches the sandbox off as root.
extern const char* const RootSandboxNotice;

// Maps the system's 宋体 to a CJK font this machine has.
void InstallFontSubstitutes();

// The interface is Chinese whatever LANG says: Qt's and the web engine's own texts (dialogs, the
// page's menu) from their Chinese catalogues, and zh_CN as the default locale for dates, numbers
// and sizes. Once the application object exists. Returns the catalogues it could not find.
QStringList InstallChineseInterface();

// Whether the machine has a graphics device that an OpenGL driver could use: a DRM node under
// `devFolder`/dri or an NVIDIA device. Without one, PrepareWebEngine starts no OpenGL at all.
bool HasGraphicsDevice(const std::string& devFolder);

// Whether an OpenGL renderer name is one of Mesa's or Google's software rasterisers.
bool IsSoftwareGlRenderer(const QString& renderer);

// Once the application object exists and before the first web page: where OpenGL is drawn in
// software (a graphics device without a driver, or a virtual display such as Xvfb's), the pages
// are drawn without it; where there is no graphics device at all, PrepareWebEngine has already
// seen to that before any OpenGL was loaded. The engine's
// compositor and Qt Quick then paint in software, which on such a machine is as quick and leaves
// out the GL rasteriser's compiled shaders and buffers (~60 MB of the process tree). Says so in
// the log. Returns whether it did.
bool DrawPagesInSoftwareWithoutGpu();

// Whether the engine's views draw through GL: a valid shared context, pages not drawn in software.
bool PagesDrawnThroughGl();

} // namespace pellor
