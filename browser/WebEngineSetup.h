#pragma once

namespace pellor {

// Must run before the application object exists: WebEngine exits as root unless its sandbox is
// switched off (and then this says so on standard error), its views need shared OpenGL contexts,
// and its own texts are to be Chinese.
void PrepareWebEngine();

// What the client prints when it switches the sandbox off as root.
extern const char* const RootSandboxNotice;

// Maps the system's 宋体 to a CJK font this machine has.
void InstallFontSubstitutes();

} // namespace pellor
