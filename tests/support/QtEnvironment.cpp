#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"

namespace {

// The windows need one application object for the whole run, and the posted window messages need
// its dispatcher.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "pellor-test";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        pellor::InstallFontSubstitutes();
        pellor::InstallWindowMessageDispatcher();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

const auto* g_registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
