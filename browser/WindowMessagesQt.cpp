#include "browser/WindowMessagesQt.h"

#include <QCoreApplication>
#include <QPointer>

namespace pellor {

namespace {

class Dispatcher : public QObject
{
public:
    using QObject::QObject;
    void dispatch() { DispatchPostedMessages(); }
};

QPointer<Dispatcher>& InstalledDispatcher()
{
    static QPointer<Dispatcher> d;
    return d;
}

} // namespace

void InstallWindowMessageDispatcher()
{
    if (InstalledDispatcher())
        return;
    InstalledDispatcher() = new Dispatcher(QCoreApplication::instance());
    QPointer<Dispatcher> target = InstalledDispatcher();
    // Called on the posting thread: only a queued call crosses to the UI thread. One call per post
    // is harmless, since a dispatch drains the whole queue and the later calls find it empty.
    SetMessageWakeup([target] {
        if (target)
            QMetaObject::invokeMethod(
                target,
                [t = target] {
                    if (t)
                        t->dispatch();
                },
                Qt::QueuedConnection);
    });
    QObject::connect(InstalledDispatcher(), &QObject::destroyed, [] { SetMessageWakeup({}); });
}

WindowMessageTarget::WindowMessageTarget(QObject* window, MessageHandler handler)
    : QObject(window), m_handle(RegisterWindow(std::move(handler)))
{
}

WindowMessageTarget::~WindowMessageTarget()
{
    UnregisterWindow(m_handle);
}

} // namespace pellor
