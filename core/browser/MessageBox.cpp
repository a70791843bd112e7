/*
 * Shows the program's modal message box with Chinese button texts, or passes the request to the
 * hook set through SetMessageHook.
 */
#include "MessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace pellor {

namespace {
MessageHook& hook()
{
    static MessageHook h;
    return h;
}
} // namespace

void SetMessageHook(MessageHook h)
{
    hook() = std::move(h);
}

bool ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons)
{
    // When a hook is set, its answer replaces the dialog entirely and no box is built.
    if (hook())
        return hook()(owner, text, buttons);
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromUtf8(MessageCaption));
    box.setText(text);
    box.setIcon(buttons == MessageButtons::OkCancel ? QMessageBox::Question : QMessageBox::Information);
    if (buttons == MessageButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    // True only for OK; Cancel or closing the box gives false.
    return box.exec() == QMessageBox::Ok;
}

} // namespace pellor
