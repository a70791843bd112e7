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

std::string SyncRequestBase(const std::string& listUrl, const std::string& terminalId, SyncTrigger trigger)
{
    std::string base = listUrl + "usbkey=" + terminalId;
    if (trigger != SyncTrigger::FirstShow)
        base += "&ftype=2";
    return base;
}

std::optional<SyncStart> PlanSalesSync(SyncTrigger trigger, const std::string& lastSyncTime,
                                       const Session& session, const ConfigFile& config, const DateTime& now,
                                       SyncScope scope)
{
    SyncDecision decision = SyncIsDue(session.UserType, lastSyncTime, true, now);
    if (scope == SyncScope::Everything && session.UserType == "2")
        decision = {true, "every record asked for"};
    if (!decision.due && session.UserType == "2" &&
        !StoreHasRows(session.ConnectionString, session.StoreName))
        decision = SyncIsDue(session.UserType, lastSyncTime, false, now);
    if (!decision.due) {
        LogInfo("sync of " + session.StoreName + " skipped: " + decision.reason);
        return std::nullopt;
    }
    LogInfo("sync of " + session.StoreName + " due: " + decision.reason);
    auto listUrl = [&](const char* key) {
        auto fields = ConfigEntryFields(config, "service", key);
        if (fields.empty() || fields[0].empty())
            throw ConfigError(
                std::string("the configuration file ") + config.path() + " has no address service/" + key,
                "配置文件 " + config.path() + " 中缺少销售数据的下载地址 [service] " + key + "。");
        return fields[0];
    };
    SyncStart start;
    start.salesBase = SyncRequestBase(listUrl("qzvxs"), session.TerminalId, trigger);
    start.returnsBase = SyncRequestBase(listUrl("qzvth"), session.TerminalId, trigger);
    start.startTime = FormatDateTime(now);
    start.scope = scope;
    return start;
}

bool StartSalesSync(SyncTrigger trigger, std::string& lastSyncTime, WindowHandle mainWindow,
                    const Session& session, const ConfigFile& config, const DateTime& now,
                    std::shared_ptr<CookieJar> cookies, SyncScope scope)
{
    auto start = PlanSalesSync(trigger, lastSyncTime, session, config, now, scope);
    if (!start)
        return false;
    // Moving the clock before the run keeps a second trigger during the run from starting another.
    lastSyncTime = start->startTime;
    StartDataJob(mainWindow, session.ConnectionString, session.StoreName, start->salesBase,
                 start->returnsBase, ModeDownXml, std::move(cookies), start->scope);
    return true;
}

bool StartSalesSync(SyncTrigger trigger, std::string& lastSyncTime, WindowHandle mainWindow,
                    std::shared_ptr<CookieJar> cookies)
{
    return StartSalesSync(trigger, lastSyncTime, mainWindow, CurrentSession(), ConfigFile(ConfigPath()),
                          Now(), std::move(cookies));
}

void HandleSyncResult(std::intptr_t lParam, std::string& lastSyncTime, ConfigFile& config)
{
    const std::optional<JobResult> result = JobResultFromMessage(lParam);
    if (result == JobResult::Succeeded)
        config.writeString("system", "DownLoad", lastSyncTime);
    else if (result == JobResult::Failed)
        lastSyncTime = config.readString("system", "DownLoad");
}

void HandleSyncResult(std::intptr_t lParam, std::string& lastSyncTime)
{
    ConfigFile config(ConfigPath());
    HandleSyncResult(lParam, lastSyncTime, config);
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

// The record's element as text, for a record set aside.
std::string RecordXml(xmlNodePtr record)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        throw std::bad_alloc();
    std::string xml;
    if (xmlNodeDump(buffer, record->doc, record, 0, 0) >= 0)
        xml = reinterpret_cast<const char*>(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return xml;
}

// The record's first child element of that name; null when it has none.
xmlNodePtr ChildElement(xmlNodePtr record, const char* name)
{
    for (xmlNodePtr child = record->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST name) == 0)
            return child;
    return nullptr;
}

// Reads the fields of one record, in the order they are asked for, until one is missing.
class RecordFields
{
public:
    explicit RecordFields(xmlNodePtr record) : m_record(record) {}

    void read(const char* name, std::string& into)
    {
        if (!m_missing.empty())
            return;
        if (xmlNodePtr field = ChildElement(m_record, name))
            into = TrimmedContent(field);
        else
            m_missing = name;
    }
    bool complete() const { return m_missing.empty(); }
    std::string missing() const { return "no <" + m_missing + ">"; }

private:
    xmlNodePtr m_record;
    std::string m_missing;
};

bool ReadSaleNumber(const std::string& text, long long& value)
{
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The date-time in the stored form, in place; false when it is not one.
bool ReadDateTime(std::string& text)
{
    const auto parsed = ParseDateTime(text);
    if (!parsed)
        return false;
    text = FormatDateTime(*parsed);
    return true;
}

std::string NotA(const char* what, const std::string& text)
{
    return std::string("not a ") + what + ": \"" + text + "\"";
}

template <typename Item>
void SetAside(PlatformList<Item>& list, xmlNodePtr record, std::size_t index, const std::string& reason)
{
    std::optional<std::string> ownSys;
    if (xmlNodePtr field = ChildElement(record, "ownSys"))
        ownSys = TrimmedContent(field);
    list.unreadable.push_back({std::move(ownSys), RecordXml(record),
                               "record " + std::to_string(index + 1) + " of the list: " + reason});
}

} // namespace

SalesList ParseSalesList(const std::string& answer)
{
    SalesList list;
    ReadAnswer(answer, "sell", [&](xmlNodePtr record, std::size_t i) {
        SaleItem sale;
        RecordFields fields(record);
        fields.read("ownSys", sale.ownSys);
        fields.read("id", sale.id);
        fields.read("pdName", sale.pdName);
        fields.read("brandName", sale.brandName);
        fields.read("mdName", sale.mdName);
        fields.read("sellDate", sale.sellDate);
        fields.read("sellPrice", sale.sellPrice);
        std::optional<double> price;
        if (!fields.complete())
            SetAside(list, record, i, fields.missing());
        else if (!ReadSaleNumber(sale.id, sale.number))
            SetAside(list, record, i, NotA("sale number", sale.id));
        else if (!ReadDateTime(sale.sellDate))
            SetAside(list, record, i, NotA("date-time", sale.sellDate));
        else if (!(price = ParseNumber(sale.sellPrice)))
            SetAside(list, record, i, NotA("price", sale.sellPrice));
        else {
            sale.price = *price;
            list.items.push_back(std::move(sale));
        }
    });
    return list;
}

ReturnsList ParseReturnsList(const std::string& answer)
{
    ReturnsList list;
    ReadAnswer(answer, "return", [&](xmlNodePtr record, std::size_t i) {
        ReturnItem item;
        RecordFields fields(record);
        fields.read("ownSys", item.ownSys);
        fields.read("id", item.id);
        fields.read("returnDate", item.returnDate);
        if (!fields.complete())
            SetAside(list, record, i, fields.missing());
        else if (!ReadSaleNumber(item.id, item.number))
            SetAside(list, record, i, NotA("sale number", item.id));
        else if (!ReadDateTime(item.returnDate))
            SetAside(list, record, i, NotA("date-time", item.returnDate));
        else
            list.items.push_back(std::move(item));
    });
    return list;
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

// Sets the list's unreadable records aside, within the phase's transaction. Nothing is prepared
// while a list has none.
void SetAsideUnreadable(SalesWriter& writer, const std::string& store, const char* list,
                        const std::vector<UnreadableRecord>& unreadable, const DateTime& now)
{
    if (unreadable.empty())
        return;
    const std::string time = FormatDateTime(now);
    for (const UnreadableRecord& item : unreadable) {
        RejectedRecord record;
        record.StoreName = store;
        if (item.ownSys)
            record.programme = ProgrammeOfOwnSys(*item.ownSys);
        record.list = list;
        record.xml = item.xml;
        record.reason = item.reason;
        record.firstSeen = time;
        record.lastSeen = time;
        writer.setAside(record);
    }
}

} // namespace

StoredList StoreSalesList(Database& db, const std::string& store, const std::string& answer,
                          const DateTime& now)
{
    SalesList list = ParseSalesList(answer);
    StoredList outcome;
    // One transaction for the whole answer: a failure leaves no gap below the highest stored
    // number, which the next run's request starts from. The lookup sees the rows inserted so far,
    // so a sale repeated within the answer is stored once.
    Transaction transaction(db);
    SalesWriter writer(db);
    for (SaleItem& sale : list.items) {
        SalesRecord record;
        record.gid = sale.number;
        record.programme = ProgrammeOfOwnSys(sale.ownSys);
        record.StoreName = store;
        if (writer.exists(record.gid, store, record.programme))
            continue;
        record.category = std::move(sale.pdName);
        record.brand = std::move(sale.brandName);
        record.model = std::move(sale.mdName);
        record.saleTime = std::move(sale.sellDate);
        record.unitPrice = sale.price;
        writer.insert(record);
        ++outcome.stored;
    }
    SetAsideUnreadable(writer, store, RejectedFromSales, list.unreadable, now);
    outcome.setAside = static_cast<int>(list.unreadable.size());
    transaction.commit();
    return outcome;
}

StoredList StoreReturnsList(Database& db, const std::string& store, const std::string& answer,
                            const DateTime& now)
{
    const ReturnsList list = ParseReturnsList(answer);
    StoredList outcome;
    Transaction transaction(db);
    SalesWriter writer(db);
    for (const ReturnItem& item : list.items) {
        // A return of a sale that is not stored changes nothing.
        outcome.stored +=
            writer.stampReturn(item.number, store, ProgrammeOfOwnSys(item.ownSys), item.returnDate);
    }
    SetAsideUnreadable(writer, store, RejectedFromReturns, list.unreadable, now);
    outcome.setAside = static_cast<int>(list.unreadable.size());
    transaction.commit();
    return outcome;
}

std::string SyncOutcomeText(const SyncOutcome& outcome)
{
    std::string text = "同步完成：新增销售记录 " + std::to_string(outcome.sales) + " 条，退货 " +
                       std::to_string(outcome.returns) + " 条。";
    if (outcome.setAside > 0)
        text += "平台数据中有 " + std::to_string(outcome.setAside) +
                " 条记录无法读取，已另行保存，未计入销售记录。";
    return text;
}

SyncOutcome DownloadXml(const JobContext& job, const FetchOptions& limits)
{
    FetchOptions options = limits;
    if (!options.cookies)
        options.cookies = job.cookies;
    const std::string& store = job.Filter;
    Database db(job.Connection);

    // A run for everything asks as a fresh installation does.
    std::string a, b, c, d;
    if (job.scope == SyncScope::NewRecords) {
        a = MaxGid(db, store, ProgrammeJdxx);
        b = MaxGid(db, store, ProgrammeYjhx);
        c = LastReturnTime(db, store, ProgrammeJdxx);
        d = LastReturnTime(db, store, ProgrammeYjhx);
    } else {
        LogInfo("sync: asking for every record; only what is missing is stored");
    }

    SyncOutcome outcome;
    const std::string salesAddress = job.Heading + "&jdxxid=" + a + "&yjhxid=" + b;
    LogInfo("sync: sales list " + AddressForLog(salesAddress));
    const StoredList sales = StoreSalesList(db, store, FetchUrl(salesAddress, options), Now());
    outcome.sales = sales.stored;
    outcome.setAside += sales.setAside;
    LogInfo("sync: " + std::to_string(sales.stored) + " new sales stored" +
            (sales.setAside ? ", " + std::to_string(sales.setAside) + " unreadable records set aside" : ""));

    // Sales stored above stay when the returns phase fails; the next run asks for them no more.
    const std::string returnsAddress =
        job.Source + "&jdxxdate=" + QueryValue(c) + "&yjhxdate=" + QueryValue(d);
    LogInfo("sync: returns list " + AddressForLog(returnsAddress));
    const StoredList returns = StoreReturnsList(db, store, FetchUrl(returnsAddress, options), Now());
    outcome.returns = returns.stored;
    outcome.setAside += returns.setAside;
    LogInfo(
        "sync: " + std::to_string(returns.stored) + " returns stamped" +
        (returns.setAside ? ", " + std::to_string(returns.setAside) + " unreadable records set aside" : ""));
    return outcome;
}

SyncOutcome DownloadXml(const JobContext& job)
{
    return DownloadXml(job, SyncFetchOptions());
}

} // namespace pellor
