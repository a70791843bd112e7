#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "data/db/SalesDatabase.h"
#include "tests/support/TempDir.h"

namespace pellor::test {

inline SalesRecord Sale(long long gid, const std::string& store, const std::string& programme,
                        const std::string& saleTime, double price = 1999,
                        std::optional<std::string> returnTime = std::nullopt)
{
    SalesRecord record;
    record.gid = gid;
    record.StoreName = store;
    record.category = "冰箱";
    record.brand = "海尔";
    record.model = "BCD-" + std::to_string(gid);
    record.saleTime = saleTime;
    record.unitPrice = price;
    record.programme = programme;
    record.returnTime = std::move(returnTime);
    return record;
}

// Every row of tInfo, in the order they were stored.
inline std::vector<SalesRecord> AllRows(Database& db)
{
    std::vector<SalesRecord> rows;
    Statement q = db.prepare("select * from tInfo order by id");
    while (q.step())
        rows.push_back(ReadSalesRecord(q));
    return rows;
}

inline long long CountRows(Database& db)
{
    Statement query = db.prepare("select count(*) from tInfo");
    query.step();
    return query.integer(0);
}

// Puts another database in the place of the file at `path`, as restoring a copy does: `fill` stores
// the copy's rows, the file and its -wal and -shm are moved aside (path + ".old…"), then the copy is
// moved in. Connections open on the old file keep reading it.
inline void ReplaceDatabaseFile(const std::string& path, const std::function<void(Database&)>& fill)
{
    const std::string copy = path + ".copy";
    {
        Database other(copy);
        fill(other);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string from = path + suffix;
        ASSERT_TRUE(std::rename(from.c_str(), (path + ".old" + suffix).c_str()) == 0 || errno == ENOENT)
            << from;
    }
    ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
}

} // namespace pellor::test

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/WindowMessages.h"
#include "data/DataWorker.h"

namespace pellor::test {

// A window that records what the data worker posts to it.
class Inbox
{
public:
    Inbox()
    {
        m_handle = RegisterWindow([this](unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
            messages.push_back({msg, lParam});
            wParams.push_back(wParam);
            texts.push_back(PostedMessageText());
        });
    }
    ~Inbox() { UnregisterWindow(m_handle); }
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    WindowHandle handle() const { return m_handle; }

    // Dispatches until a final message (0x801, or 0x802 with 100 / -100) has arrived, then until
    // every worker thread has ended, so that a message posted after the final one would show.
    // The timeout only keeps a broken job from hanging the test run.
    bool waitForEnd(int timeoutSeconds = 120)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (!hasFinal() && std::chrono::steady_clock::now() < deadline)
            WaitAndDispatchMessages(100);
        bool ended = WaitForDataJobs(timeoutSeconds * 1000);
        DispatchPostedMessages();
        return hasFinal() && ended;
    }

    std::vector<std::pair<unsigned, std::intptr_t>> messages;
    std::vector<std::intptr_t> wParams;
    std::vector<std::string> texts; // what travelled with each message (PostedMessageText)

private:
    bool hasFinal() const
    {
        for (auto [msg, value] : messages) {
            if (msg == WM_SYNC_DONE || (msg == WM_JOB_PROGRESS && (value == 100 || value == -100)))
                return true;
        }
        return false;
    }
    WindowHandle m_handle = 0;
};

// A loopback port on which nothing listens.
inline int RefusedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace pellor::test
