#include "browser/MessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace pellor {

bool ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons)
{
    if (g_messageHook)
        return g_messageHook(owner, text, buttons);
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromUtf8(MessageCaption));
    box.setText(text);
    // Addresses and file names in a message are there to be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setIcon(buttons == MessageButtons::OkCancel ? QMessageBox::Question : QMessageBox::Information);
    if (buttons == MessageButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    return box.exec() == QMessageBox::Ok;
}

} // namespace pellor
