#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "dataui/ProgressWindow.h"

namespace pellor::test {

// Plays the user in front of a progress window that shows why its job failed: reads the reason
// and presses "确定". Without it a failed job would wait for the user forever.
class FailureReasonReader
{
public:
    FailureReasonReader()
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<TfrmProgressBar*>(widget);
                if (!window || !window->isVisible())
                    continue;
                auto* ok = window->findChild<QPushButton*>(QStringLiteral("btnOK"));
                if (!ok || !ok->isVisible())
                    continue;
                reasons << window->findChild<QLabel*>(QStringLiteral("FailureReason"))->text();
                failureTexts << window->findChild<QLabel*>(QStringLiteral("StaticText1"))->text();
                ok->click();
            }
        });
        m_poll.start();
    }

    QStringList reasons;
    QStringList failureTexts; // what the window's own text said while the reason was shown

private:
    QTimer m_poll;
};

} // namespace pellor::test
