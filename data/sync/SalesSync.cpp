#include "data/sync/SalesSync.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include "core/log/Log.h"
#include "core/text/Number.h"
#include "core/text/TextHelpers.h"
#include "data/DataWorker.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

// ---- Starting a run ----

SyncDecision SyncIsDue(const std::string& userType, const std::string& lastSyncTime, bool storeHasRows,
                       const DateTime& now)
{
    if (userType != "2")
        return {false, "user type " + (userType.empty() ? std::string("unknown") : userType)};
    if (!storeHasRows)
        return {true, "no row of the store in the local table"};
    auto last = ParseDateTime(lastSyncTime);
    if (!last)
        return {true, lastSyncTime.empty() ? "never synchronised" : "last run unreadable: " + lastSyncTime};
    const long long seconds = std::llabs(ToSeconds(now) - ToSeconds(*last));
    if (seconds / 3600 >= 24)
        return {true, "last run " + lastSyncTime};
    return {false, "last run " + lastSyncTime + ", not due until " +
                       FormatDateTime(FromSeconds(ToSeconds(*last) + 24 * 3600))};
}

std::string SyncRequestBase(const std::string& listUrl, const std::string& terminalId, int trigger)
{
    std::string base = listUrl + "usbkey=" + terminalId;
    if (trigger != 1)
        base += "&ftype=2";
    return base;
}

std::optional<SyncStart> PlanSalesSync(int trigger, const std::string& lastSyncTime, const Session& session,
                                       const ConfigFile& config, const DateTime& now, SyncScope scope)
{
    SyncDecision decision = SyncIsDue(session.UserType, lastSyncTime, true, now);
    if (scope == SyncScope::Everything && session.UserType == "2")
        decision = {true, "every record asked for"};
    if (!decision.Due && session.UserType == "2" &&
        !StoreHasRows(session.ConnectionString, session.StoreName))
        decision = SyncIsDue(session.UserType, lastSyncTime, false, now);
    if (!decision.Due) {
        LogInfo("sync of " + session.StoreName + " skipped: " + decision.Reason);
        return std::nullopt;
    }
    LogInfo("sync of " + session.StoreName + " due: " + decision.Reason);
    auto listUrl = [&](const char* key) {
        auto fields = ConfigEntryFields(config, "service", key);
        if (fields.empty() || fields[0].empty())
            throw ConfigError(
                std::string("the configuration file ") + config.path() + " has no address service/" + key,
                "配置文件 " + config.path() + " 中缺少销售数据的下载地址 [service] " + key + "。");
        return fields[0];
    };
    SyncStart start;
    start.SalesBase = SyncRequestBase(listUrl("qzvxs"), session.TerminalId, trigger);
    start.ReturnsBase = SyncRequestBase(listUrl("qzvth"), session.TerminalId, trigger);
    start.StartTime = FormatDateTime(now);
    start.Scope = scope;
    return start;
}

bool StartSalesSync(int trigger, std::string& LastSyncTime, WindowHandle mainWindow, const Session& session,
                    const ConfigFile& config, const DateTime& now, std::shared_ptr<CookieJar> cookies,
                    SyncScope scope)
{
    auto start = PlanSalesSync(trigger, LastSyncTime, session, config, now, scope);
    if (!start)
        return false;
    // Moving the clock before the run keeps a second trigger during the run from starting another.
    LastSyncTime = start->StartTime;
    StartDataJob(mainWindow, session.ConnectionString, session.StoreName, start->SalesBase,
                 start->ReturnsBase, ModeDownXml, std::move(cookies), start->Scope);
    return true;
}

bool StartSalesSync(int trigger, std::string& LastSyncTime, WindowHandle mainWindow,
                    std::shared_ptr<CookieJar> cookies)
{
    return StartSalesSync(trigger, LastSyncTime, mainWindow, session(), ConfigFile(ConfigPath()), Now(),
                          std::move(cookies));
}

void HandleSyncResult(std::intptr_t lParam, std::string& LastSyncTime, ConfigFile& config)
{
    if (lParam == 100)
        config.writeString("system", "DownLoad", LastSyncTime);
    else if (lParam == -100)
        LastSyncTime = config.readString("system", "DownLoad");
}

void HandleSyncResult(std::intptr_t lParam, std::string& LastSyncTime)
{
    ConfigFile config(ConfigPath());
    HandleSyncResult(lParam, LastSyncTime, config);
}

// ---- Reading the answers ----

namespace {

struct XmlReader
{
    xmlTextReaderPtr reader = nullptr;
    ~XmlReader() { xmlFreeTextReader(reader); }
};

// The platform labels its Chinese answers "GB2312" but writes CP936 (GBK), as Windows does; read
// such a label (and GBK's own) as CP936 so characters beyond GB2312 (镕, 堃, 喆, 赟: common in
// names) do not make the answer unreadable. The parser must then be told to ignore the label, or
// the declaration would switch it back to strict GB2312 half-way into the document.
const char* EncodingOverride(const std::string& answer)
{
    std::size_t end = answer.find("?>");
    if (answer.compare(0, 5, "<?xml") != 0 || end == std::string::npos)
        return nullptr;
    std::string declaration = ToLowerAscii(answer.substr(0, end));
    for (const char* label : {"gb2312", "gbk", "cp936"})
        if (declaration.find(label) != std::string::npos)
            return "CP936";
    return nullptr;
}

// Reads the answer record by record and calls visit(record, index) for every child element of the
// root, which must be `rootName` without attributes or namespace. Each record is expanded into a
// small tree of its own and freed once the reader moves on, so a list of a hundred thousand sales
// never becomes one tree of hundreds of megabytes. The whole document is still read to its end, so
// an answer that is not well-formed is refused even after its last record. The parser never touches
// the network, loads no DTD and substitutes no entity, and a document with a DOCTYPE is refused.
template <typename Visit> void ReadAnswer(const std::string& answer, const char* rootName, Visit visit)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    const std::string notXml = std::string("the ") + rootName + " list is not a well-formed XML document";
    const char* encoding = EncodingOverride(answer);
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
                        (encoding ? XML_PARSE_IGNORE_ENC : 0);
    XmlReader reader;
    reader.reader =
        xmlReaderForMemory(answer.data(), static_cast<int>(answer.size()), "answer.xml", encoding, options);
    if (!reader.reader)
        throw SyncAnswerError(notXml);
    bool rootSeen = false;
    std::size_t index = 0;
    int rc = xmlTextReaderRead(reader.reader);
    while (rc == 1) {
        const int type = xmlTextReaderNodeType(reader.reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE)
            throw SyncAnswerError(std::string("the ") + rootName + " list carries a DOCTYPE");
        if (type == XML_READER_TYPE_ELEMENT) {
            const int depth = xmlTextReaderDepth(reader.reader);
            if (depth == 0) {
                const xmlChar* name = xmlTextReaderConstName(reader.reader);
                if (!name || xmlStrcmp(name, BAD_CAST rootName) != 0 ||
                    xmlTextReaderConstNamespaceUri(reader.reader) ||
                    xmlTextReaderHasAttributes(reader.reader))
                    throw SyncAnswerError(std::string("the answer is not a plain <") + rootName + "> list");
                rootSeen = true;
            } else if (depth == 1) {
                xmlNodePtr record = xmlTextReaderExpand(reader.reader);
                if (!record)
                    throw SyncAnswerError(notXml);
                visit(record, index++);
                rc = xmlTextReaderNext(reader.reader);
                continue;
            }
        }
        rc = xmlTextReaderRead(reader.reader);
    }
    if (rc != 0 || !rootSeen)
        throw SyncAnswerError(notXml);
}

std::string TrimmedContent(xmlNodePtr node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return Trim(text);
}

std::string Field(xmlNodePtr record, const char* name, std::size_t index)
{
    for (xmlNodePtr child = record->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST name) == 0)
            return TrimmedContent(child);
    }
    throw SyncAnswerError("record " + std::to_string(index + 1) + " of the list has no <" + name + ">");
}

long long SaleNumber(const std::string& text)
{
    long long value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        throw SyncAnswerError("not a sale number: \"" + text + "\"");
    return value;
}

} // namespace

std::vector<SaleItem> ParseSalesList(const std::string& answer)
{
    std::vector<SaleItem> items;
    ReadAnswer(answer, "sell", [&](xmlNodePtr record, std::size_t i) {
        items.push_back({Field(record, "ownSys", i), Field(record, "id", i), Field(record, "pdName", i),
                         Field(record, "brandName", i), Field(record, "mdName", i),
                         Field(record, "sellDate", i), Field(record, "sellPrice", i)});
    });
    return items;
}

std::vector<ReturnItem> ParseReturnsList(const std::string& answer)
{
    std::vector<ReturnItem> items;
    ReadAnswer(answer, "return", [&](xmlNodePtr record, std::size_t i) {
        items.push_back({Field(record, "ownSys", i), Field(record, "id", i), Field(record, "returnDate", i)});
    });
    return items;
}

const char* ProgrammeOfOwnSys(const std::string& ownSys)
{
    return ownSys == "1" ? ProgrammeJdxx : ProgrammeYjhx;
}

namespace {

std::mutex g_fetchOptionsMutex;

FetchOptions DefaultSyncFetchOptions()
{
    FetchOptions options;
    options.connectTimeoutSeconds = 15;
    // A list that delivers nothing for a minute is taken as a stalled server.
    options.lowSpeedBytes = 1;
    options.lowSpeedSeconds = 60;
    // Answers are held whole in memory; years of a busy store's sales stay far below this.
    options.maxBytes = 128u * 1024 * 1024;
    return options;
}

FetchOptions g_fetchOptions = DefaultSyncFetchOptions();

} // namespace

FetchOptions SyncFetchOptions()
{
    std::lock_guard lock(g_fetchOptionsMutex);
    return g_fetchOptions;
}

void SetSyncFetchOptions(const FetchOptions& options)
{
    std::lock_guard lock(g_fetchOptionsMutex);
    g_fetchOptions = options;
}

// ---- The run ----

namespace {

// The date-times go into the query as they are, but a blank is not allowed in an address.
std::string QueryValue(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

} // namespace

int StoreSalesList(Database& db, const std::string& store, const std::string& answer)
{
    const std::vector<SaleItem> sales = ParseSalesList(answer);
    int inserted = 0;
    // One transaction for the whole answer: a failure leaves no gap below the highest stored
    // number, which the next run's request starts from. The lookup sees the rows inserted so far,
    // so a sale repeated within the answer is stored once.
    Transaction transaction(db);
    SalesWriter writer(db);
    for (const SaleItem& sale : sales) {
        SalesRecord record;
        record.Gid = SaleNumber(sale.Id);
        record.Programme = ProgrammeOfOwnSys(sale.OwnSys);
        record.StoreName = store;
        if (writer.exists(record.Gid, store, record.Programme))
            continue;
        record.Category = sale.PdName;
        record.Brand = sale.BrandName;
        record.Model = sale.MdName;
        record.SaleTime = ToStoredDateTime(sale.SellDate);
        auto price = ParseNumber(sale.SellPrice);
        if (!price)
            throw SyncAnswerError("sale " + sale.Id + " has no readable price: \"" + sale.SellPrice + "\"");
        record.UnitPrice = *price;
        writer.insert(record);
        ++inserted;
    }
    transaction.commit();
    return inserted;
}

int StoreReturnsList(Database& db, const std::string& store, const std::string& answer)
{
    const std::vector<ReturnItem> returns = ParseReturnsList(answer);
    int stamped = 0;
    Transaction transaction(db);
    SalesWriter writer(db);
    for (const ReturnItem& item : returns) {
        // A return of a sale that is not stored changes nothing.
        stamped += writer.stampReturn(SaleNumber(item.Id), store, ProgrammeOfOwnSys(item.OwnSys),
                                      ToStoredDateTime(item.ReturnDate));
    }
    transaction.commit();
    return stamped;
}

void DownloadXml(const JobContext& job, const FetchOptions& limits)
{
    FetchOptions options = limits;
    if (!options.cookies)
        options.cookies = job.Cookies;
    const std::string& store = job.Filter;
    Database db(job.Connection);

    // A run for everything asks as a fresh installation does.
    std::string a, b, c, d;
    if (job.Scope == SyncScope::NewRecords) {
        a = MaxGid(db, store, ProgrammeJdxx);
        b = MaxGid(db, store, ProgrammeYjhx);
        c = LastReturnTime(db, store, ProgrammeJdxx);
        d = LastReturnTime(db, store, ProgrammeYjhx);
    } else {
        LogInfo("sync: asking for every record; only what is missing is stored");
    }

    const std::string salesAddress = job.Heading + "&jdxxid=" + a + "&yjhxid=" + b;
    LogInfo("sync: sales list " + AddressForLog(salesAddress));
    const int sales = StoreSalesList(db, store, FetchUrl(salesAddress, options));
    LogInfo("sync: " + std::to_string(sales) + " new sales stored");

    // Sales stored above stay when the returns phase fails; the next run asks for them no more.
    const std::string returnsAddress =
        job.Source + "&jdxxdate=" + QueryValue(c) + "&yjhxdate=" + QueryValue(d);
    LogInfo("sync: returns list " + AddressForLog(returnsAddress));
    const int returns = StoreReturnsList(db, store, FetchUrl(returnsAddress, options));
    LogInfo("sync: " + std::to_string(returns) + " returns stamped");
}

void DownloadXml(const JobContext& job)
{
    DownloadXml(job, SyncFetchOptions());
}

} // namespace pellor
