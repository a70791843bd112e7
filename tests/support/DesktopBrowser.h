#pragma once

#include <vector>

#include <QObject>
#include <QUrl>

namespace pellor::test {

// Stands in for the desktop's web browser while it lives: records what the program asked the desktop
// to open (http, https and file addresses) instead of opening it.
class DesktopBrowser : public QObject
{
    Q_OBJECT
public:
    DesktopBrowser();
    ~DesktopBrowser() override;
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

} // namespace pellor::test
