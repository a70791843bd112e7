#pragma once

// What the window tests share: one application object for the test process (offscreen, WebEngine
// ready), an AppDir in a temporary folder with the built artwork beside it, a recorder for the
// messages the windows show, and waiting on the event loop with a generous guard.

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTest>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "browser/ErrorReport.h"
#include "browser/MessageBox.h"
#include "browser/PellorApplication.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "tests/support/TempDir.h"

namespace pellor::test {

inline QApplication& GuiApp()
{
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        PrepareWebEngine();
        static int argc = 1;
        static char name[] = "pellor-test";
        static char* argv[] = {name, nullptr};
        auto* a = new PellorApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        InstallFontSubstitutes();
        InstallWindowMessageDispatcher();
        return a;
    }();
    return *app;
}

// Failure guard only: the conditions are met long before it in a healthy run.
constexpr int WaitGuardMs = 30000;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = WaitGuardMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// A program folder for one test: images/ links to the built artwork; config.dll only when asked.
class AppFolder
{
public:
    AppFolder()
    {
        GuiApp();
        std::filesystem::create_directory_symlink(PELLOR_IMAGES_DIR, m_dir.file("images"));
        Session& s = CurrentSession();
        s = Session{};
        s.AppDir = m_dir.path();
        s.TerminalId = "T0001";
        s.TerminalType = "2";
    }
    ~AppFolder() { CurrentSession() = Session{}; }

    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

    // config.dll from UTF-8 text (written in CP936 like the real one).
    void writeConfig(const std::string& text) { ConfigFile::create(file("config.dll"), text); }

    // A small HTML page in the folder; returns its file:// address.
    QString page(const std::string& name, const std::string& html) const
    {
        const std::string path = m_dir.file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(html.data(), 1, html.size(), f);
        std::fclose(f);
        return QStringLiteral("file://") + QString::fromStdString(path);
    }

private:
    TempDir m_dir;
};

// Records every message box the windows show and answers it like a user would: from the queue
// `answers` while it lasts, else with the standing answer.
class MessageRecorder
{
public:
    explicit MessageRecorder(bool answer = true) : m_answer(answer)
    {
        g_messageHook.set([this](QWidget*, const QString& text, MessageButtons) {
            messages.push_back(text);
            if (answers.empty())
                return m_answer;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~MessageRecorder() { g_messageHook.clear(); }
    // The answer to the boxes from now on (OK when true).
    void setAnswer(bool answer) { m_answer = answer; }
    std::vector<QString> messages;
    std::deque<bool> answers;

private:
    bool m_answer;
};

// A window's control, found by its object name (the system's name of the control); fails the test
// when the window has none of that name and type.
template <typename T> T* Control(const QObject* window, const char* name)
{
    T* control = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(control, nullptr) << "no control " << name;
    return control;
}

// Sees the program's orderly end instead of ending the test.
class EndRecorder
{
public:
    EndRecorder()
    {
        g_endApplicationHook.set([this] { ++ends; });
    }
    ~EndRecorder() { g_endApplicationHook.clear(); }
    int ends = 0;
};

} // namespace pellor::test
