#pragma once

#include <memory>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "browser/LockState.h"
#include "widgets/TImage.h"
#include "widgets/WindowChrome.h"

namespace pellor {

// The lock window: shown modally over the whole application until the login password of the session
// is typed and the unlock picture clicked. Nothing else closes it, Alt+F4 and Esc included.
class TfrmSysLock : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmSysLock(QWidget* parent = nullptr);

    static constexpr const char* WrongPasswordMessage = "密钥错误!";

    // Whether the last lock window was unlocked with the right password: cleared each time a lock
    // window shows, set only by the right password.
    static bool isUnlocked() { return Unlocked; }

    WindowChrome* chrome() const { return m_chrome; }

    // Types `password` into the field and clicks the unlock picture, as the clerk does.
    void unlockWith(const QString& password);

    // --- handlers ---------------------------------------------------------------------------------
    void FormShow();
    void qzv_jsClick();
    bool FormCloseQuery() const { return Unlocked; }

public slots:
    // Esc would end the modal run without a close request; only an unlocked window may go.
    void reject() override;
    void accept() override;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void buildTitle(const QFont& base);
    void buildBody();
    void buildControls();
    void connectControls();

    // One flag for the process.
    static bool Unlocked;

    // Every other window is held while this one shows.
    std::unique_ptr<LockHold> m_hold;
    WindowChrome* m_chrome;
    QWidget* Panel1;
    TImage* Image1; // title strip
    QLabel* lbAppName;
    TImage* Image4; // body artwork with the password field drawn on it
    QLineEdit* edPWD;
    TImage* qzv_js; // unlock
    QWidget* Panel2;
    TImage* Image6;
    TImage* Image7;
    TImage* Image2;
    TImage* Image3;
};

} // namespace pellor
