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
    // Texts of servers and pages come here (a login refusal, a page's alert): never as markup, which
    // would let them style the box or load pictures into it.
    box.setTextFormat(Qt::PlainText);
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
