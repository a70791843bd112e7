#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Session.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/net/Http.h"
#include "core/text/DateTime.h"
#include "data/jobs/JobContext.h"

namespace pellor {

// ---- Starting a run (main window, UI thread) ----

// Whether a run is due, and the reason in words for the log.
struct SyncDecision
{
    bool due = false;
    std::string reason;
};

// The run is due for user type "2" only: when the local table holds no row of the store (a new
// account, a database set aside or replaced: the time of the last run lives in config.dll and the
// rows in qzvdb.db, and the two can disagree), when LastSyncTime is 24 hours or more away from now
// (in either direction), and when LastSyncTime is empty or not a date-time.
SyncDecision SyncIsDue(const std::string& userType, const std::string& lastSyncTime, bool storeHasRows,
                       const DateTime& now);

// What asked for a synchronisation, with the system's numbers (pellorctl's --trigger).
enum class SyncTrigger
{
    FirstShow = 1,  // the main window's first show
    Statistics = 2, // the store statistics (qzv_mdbb)
};

// `listUrl` + "usbkey=" + terminal id, with "&ftype=2" when the run does not come from the main
// window's first show.
std::string SyncRequestBase(const std::string& listUrl, const std::string& terminalId, SyncTrigger trigger);

// What a due run starts with.
struct SyncStart
{
    std::string salesBase;   // sales request without jdxxid / yjhxid
    std::string returnsBase; // returns request without jdxxdate / yjhxdate
    std::string startTime;   // the new LastSyncTime
    SyncScope scope = SyncScope::NewRecords;
};

// Decides whether a run is due (looking into session.ConnectionString for rows of the store only
// when the time alone says no) and, if so, builds its request bases from the configuration entries
// service/qzvxs and service/qzvth. A run for every record (SyncScope::Everything) is asked for by
// hand: it is due for user type "2" whatever the time. A run that is not due is logged with its
// reason. Throws ConfigError when a run is due and an entry is missing.
std::optional<SyncStart> PlanSalesSync(SyncTrigger trigger, const std::string& lastSyncTime,
                                       const Session& session, const ConfigFile& config, const DateTime& now,
                                       SyncScope scope = SyncScope::NewRecords);

// StartSalesSync(trigger): when a run is due, sets LastSyncTime to its start time and starts the
// worker in mode "DownXML" for `mainWindow`, without waiting. Returns true when a run started.
// The request bases are built before LastSyncTime moves, so a configuration fault (reported by a
// ConfigError) never leaves the clock advanced without a run that would set it back. The lists'
// requests carry `cookies` (the platform's session, see JobContext).
bool StartSalesSync(SyncTrigger trigger, std::string& lastSyncTime, WindowHandle mainWindow,
                    std::shared_ptr<CookieJar> cookies = nullptr);
bool StartSalesSync(SyncTrigger trigger, std::string& lastSyncTime, WindowHandle mainWindow,
                    const Session& session, const ConfigFile& config, const DateTime& now,
                    std::shared_ptr<CookieJar> cookies = nullptr, SyncScope scope = SyncScope::NewRecords);

// The main window's handling of 0x801, given its lParam: on a success the start time of the run
// becomes the stored one (system/DownLoad); on a failure LastSyncTime falls back to the stored one;
// a value that is no JobResult changes nothing.
void HandleSyncResult(std::intptr_t lParam, std::string& lastSyncTime, ConfigFile& config);
void HandleSyncResult(std::intptr_t lParam, std::string& lastSyncTime);

// ---- The run itself (worker thread) ----

// The platform's lists, as read from its XML answers: the texts of the fields (trimmed), and what
// the record is read as. A record is listed only when it can be read: its sale number is a number,
// its date a date-time (given in the stored form "yyyy-mm-dd hh:mm:ss"), its price a number.
struct SaleItem
{
    std::string ownSys, id, pdName, brandName, mdName, sellDate, sellPrice;
    long long number = 0; // Id
    double price = 0;     // SellPrice
};
struct ReturnItem
{
    std::string ownSys, id, returnDate;
    long long number = 0; // Id
};

// The most one record of a list may take, in the list's bytes. The platform's records take a few
// hundred; one far beyond is a fault of its data, and is set aside rather than read.
inline constexpr std::size_t MaxListRecordBytes = 64 * 1024;

// A record of a list that cannot be read: bytes its encoding cannot decode, a character XML does
// not allow, more than MaxListRecordBytes, not well-formed on its own, a field missing, or a sale
// number, date or price that is not one. It is set aside (tRejected), and the rest of its list is
// stored.
struct UnreadableRecord
{
    std::optional<std::string> ownSys; // none when the record has no ownSys
    std::string xml;                   // the record's element, as read (UTF-8)
    std::string reason;
};

template <typename Item> struct PlatformList
{
    std::vector<Item> items;
    std::vector<UnreadableRecord> unreadable;
};
using SalesList = PlatformList<SaleItem>;
using ReturnsList = PlatformList<ReturnItem>;

// An answer that is not the list: it is refused whole.
struct SyncAnswerError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Parse an answer. Its frame must be that of an XML document whose root element is `sell`
// (`return`) with no attributes and no namespace; every child element of the root is one record,
// read and parsed on its own, whose fields are the texts of its first child elements of the given
// names (trimmed). A DOCTYPE and any entity but XML's five are refused and nothing is ever loaded
// from the network or from files. Throws SyncAnswerError for an answer that is not the list (cut
// off, another root, a frame that cannot be followed, not one record in the encoding it
// declares); a record that cannot be read goes to unreadable, in document order, with its text
// (decoded as far as it can be, each byte that cannot written as \xNN; of a record beyond
// MaxListRecordBytes only its first bytes).
SalesList ParseSalesList(const std::string& answer);
ReturnsList ParseReturnsList(const std::string& answer);

// "1" is 家电下乡; any other value is 以旧换新.
const char* ProgrammeOfOwnSys(const std::string& ownSys);

// How the two lists are fetched: connect and low-speed timeouts, a size cap; status 400 and above
// fails. The process-wide limits can be changed (tools, tests); every later run uses them.
FetchOptions SyncFetchOptions();
void SetSyncFetchOptions(const FetchOptions& options);

class Database;

// What a phase stored: rows inserted or stamped, and records set aside (a record the list holds
// twice, to the byte, is one).
struct StoredList
{
    int stored = 0;
    int setAside = 0;
};

// The two phases of a run, each one transaction: stored whole or not at all. A sale whose triple
// (number, store, programme) is stored, also by an earlier record of the same answer, is skipped;
// a return stamps its time on the store's sale, also on one already returned. A record that cannot
// be read is set aside in tRejected, in the same transaction, at the time `now`. Both throw
// SyncAnswerError (an answer that is not the list) or DatabaseError and leave the tables as they
// were.
StoredList StoreSalesList(Database& db, const std::string& store, const std::string& answer,
                          const DateTime& now);
StoredList StoreReturnsList(Database& db, const std::string& store, const std::string& answer,
                            const DateTime& now);

// What a run did.
struct SyncOutcome
{
    int sales = 0;    // sales stored
    int returns = 0;  // returns stamped
    int setAside = 0; // records of both lists set aside
};

// The outcome in the clerk's words, the text that travels with the run's 0x801 100.
std::string SyncOutcomeText(const SyncOutcome& outcome);

// The job body of mode "DownXML". Connection: database path; Filter: the store; Heading: the sales
// request base; Source: the returns request base; Scope: whether the requests start from what the
// store holds or ask for everything (the requests of a fresh installation, of which only what is
// missing is stored). Each phase (sales, returns) is one transaction: it is stored whole or not at
// all. Throws on any failure; the worker turns that into 0x801 with JobResult::Failed.
SyncOutcome DownloadXml(const JobContext& job);
SyncOutcome DownloadXml(const JobContext& job, const FetchOptions& options);

} // namespace pellor
