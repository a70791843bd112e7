#pragma once

#include <QWidget>

namespace pellor {

// The main window. For now a plain borderless window that stands for the shell after a successful
// login; the module navigation, banner, clock and exit flow are built on WindowChrome, TImage,
// TfrmAccount and the page rules.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
};

} // namespace pellor
