#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QString>
#include <QWidget>

#include "core/Session.h"
#include "core/text/DateTime.h"
#include "data/db/SalesDatabase.h"
#include "browser/ErrorReport.h"
#include "browser/MessageBox.h"
#include "browser/WindowMessagesQt.h"
#include "tests/support/TempDir.h"

namespace pellor::test {

// Every message box the code under test shows, with its owner's class and the text.
struct ShownMessage
{
    QString ownerClass;
    QString text;
    QString ownerProgressText; // StaticText1 of a progress window owner at the moment of the box
};

// Collects the message boxes instead of showing them; answers OK.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        g_messageHook.set([this](QWidget* owner, const QString& text, MessageButtons) {
            ShownMessage shown;
            shown.ownerClass = owner ? QString::fromLatin1(owner->metaObject()->className()) : QString();
            shown.text = text;
            if (owner)
                if (auto* label = owner->findChild<QWidget*>(QStringLiteral("StaticText1")))
                    shown.ownerProgressText = label->property("text").toString();
            messages.push_back(shown);
            return true;
        });
    }
    ~MessageRecorder() { g_messageHook.clear(); }
    std::vector<ShownMessage> messages;
};

// "yyyy-mm-dd hh:mm:ss" of `daysAgo` days before today at the given time of day.
inline std::string DayTime(int daysAgo, int secondOfDay)
{
    DateTime today = Now();
    today.hour = today.minute = today.second = 0;
    DateTime t = FromSeconds(ToSeconds(today) - static_cast<long long>(daysAgo) * 86400 + secondOfDay);
    return FormatDateTime(t);
}

inline SalesRecord Record(long long gid, const std::string& store, const std::string& programme,
                          const std::string& saleTime, const std::string& category = "冰箱",
                          std::optional<std::string> returnTime = std::nullopt)
{
    SalesRecord record;
    record.gid = gid;
    record.StoreName = store;
    record.category = category;
    record.brand = "海尔";
    record.model = store.substr(0, 3) + "-" + std::to_string(gid);
    record.saleTime = saleTime;
    record.unitPrice = 1999.5;
    record.programme = programme;
    record.returnTime = std::move(returnTime);
    return record;
}

inline long long CountRows(const std::string& path)
{
    Database db(path);
    Statement query = db.prepare("select count(*) from tInfo");
    query.step();
    return query.integer(0);
}

} // namespace pellor::test
