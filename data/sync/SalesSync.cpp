#include "data/sync/SalesSync.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "core/Terminal.h"
#include "core/log/Log.h"
#include "core/text/Codec.h"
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
    CheckTerminalServesStore(session.AppDir, session.TerminalId, session.StoreName);
    LogInfo("sync of " + session.StoreName + " due: " + decision.reason + " (terminal " + session.TerminalId +
            ")");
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

// How the list's bytes become text. The platform labels its Chinese answers "GB2312" but writes
// CP936 (GBK), as Windows does; such a label (and GBK's own) is read as CP936 so characters beyond
// GB2312 (镕, 堃, 喆, 赟: common in names) do not make a record unreadable.
struct ListEncoding
{
    std::string label; // as ToUtf8 takes it; empty for UTF-8
    bool cp936 = false;
};

ListEncoding EncodingOfList(std::string_view answer, const char* rootName)
{
    ListEncoding encoding;
    if (answer.substr(0, 5) != "<?xml")
        return encoding;
    const std::size_t end = answer.find("?>");
    if (end == std::string_view::npos)
        return encoding; // the framing below refuses it
    const std::string declaration = ToLowerAscii(answer.substr(0, end));
    const std::size_t key = declaration.find("encoding");
    const std::size_t open = key == std::string::npos ? key : declaration.find_first_of("\"'", key);
    if (open == std::string::npos)
        return encoding;
    const std::size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string::npos)
        return encoding;
    encoding.label = Trim(declaration.substr(open + 1, close - open - 1));
    for (const char* label : {"gb2312", "gbk", "cp936"})
        if (encoding.label.find(label) != std::string::npos)
            encoding.cp936 = true;
    if (encoding.cp936)
        encoding.label = "cp936";
    else if (encoding.label == "utf-8" || encoding.label == "utf8")
        encoding.label.clear();
    if (!encoding.label.empty() && !encoding.cp936) {
        // The frame is followed over the raw bytes: only an encoding that writes the markup as
        // ASCII does (not UTF-16, say) can be read that way.
        bool asciiMarkup = false;
        try {
            asciiMarkup = ToUtf8("<sell/>", encoding.label) == "<sell/>";
        } catch (const EncodingError&) {
            // An encoding iconv does not know: refused below.
        }
        if (!asciiMarkup)
            throw SyncAnswerError(std::string("the ") + rootName + " list is written in the encoding \"" +
                                  encoding.label + "\", which cannot be read");
    }
    return encoding;
}

std::string EscapedByte(unsigned char byte)
{
    static const char Hex[] = "0123456789ABCDEF";
    return std::string("\\x") + Hex[byte >> 4] + Hex[byte & 15];
}

// The record's bytes as UTF-8 for whoever reads a record set aside: what can be decoded is, each
// byte that cannot is written as \xNN. Slow, character by character: only unreadable records
// come here.
std::string LenientText(std::string_view raw, const ListEncoding& encoding)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte < 0x80) {
            text += raw[i++];
            continue;
        }
        if (encoding.label.empty()) {
            const std::size_t start = i;
            if (NextCodePoint(raw, i) >= 0)
                text += raw.substr(start, i - start);
            else
                text += EscapedByte(raw[i++]);
            continue;
        }
        if (encoding.cp936) {
            // One or two bytes make a character of CP936; a pair that decodes is taken whole.
            bool decoded = false;
            for (std::size_t length : {std::size_t(2), std::size_t(1)}) {
                if (i + length > raw.size())
                    continue;
                try {
                    text += Cp936ToUtf8(raw.substr(i, length));
                    i += length;
                    decoded = true;
                    break;
                } catch (const EncodingError&) {
                    // Not a character of that length: try the next, or write the byte escaped.
                }
            }
            if (decoded)
                continue;
        }
        text += EscapedByte(raw[i++]);
    }
    return text;
}

// The record's bytes as UTF-8; throws EncodingError naming the first byte that is no character.
std::string DecodeRecord(std::string_view raw, const ListEncoding& encoding)
{
    if (encoding.label.empty()) {
        if (IsValidUtf8(raw))
            return std::string(raw);
        std::size_t at = 0;
        while (at < raw.size()) {
            const auto byte = static_cast<unsigned char>(raw[at]);
            if (byte < 0x80)
                ++at;
            else if (NextCodePoint(raw, at) < 0)
                throw EncodingError("text is not valid UTF-8 at byte " + std::to_string(at));
        }
        return std::string(raw);
    }
    return encoding.cp936 ? Cp936ToUtf8(raw) : ToUtf8(raw, encoding.label);
}

// The first character XML 1.0 does not allow in a document (C0 controls but tab, line feed and
// carriage return; U+FFFE and U+FFFF), as "U+0001 at byte 12"; empty when there is none. The text
// is valid UTF-8.
std::string ForbiddenCharacter(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            return "U+00" + EscapedByte(byte).substr(2) + " at byte " + std::to_string(at);
        if (byte == 0xEF && at + 2 < text.size() && text[at + 1] == '\xBF' &&
            (text[at + 2] == '\xBE' || text[at + 2] == '\xBF'))
            return std::string(text[at + 2] == '\xBE' ? "U+FFFE" : "U+FFFF") + " at byte " +
                   std::to_string(at);
    }
    return {};
}

bool HasAt(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.substr(at, prefix.size()) == prefix;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Follows the frame of a list over its raw bytes: the prolog, the root's start tag, each child
// element of the root (a record), the root's end tag, and what may follow it. It reads no more
// of a record than where it ends, so a record that no XML reader would take (a character XML
// forbids, bytes of no encoding, a text beyond a reader's limits) is handed on as it is, to be
// set aside alone. What it refuses is an answer whose frame cannot be followed: cut off, another
// root, markup that opens and never closes, a DOCTYPE, or an entity (a list never defines one, and
// an answer that leans on one was not written by the platform's list writer).
class ListFrame
{
public:
    ListFrame(std::string_view answer, const char* rootName) : m_doc(answer), m_root(rootName) {}

    // Calls visit(recordBytes) for every record, in document order.
    template <typename Visit> void read(Visit visit)
    {
        if (HasAt(m_doc, 0, "\xEF\xBB\xBF"))
            m_at = 3;
        skipMisc(true);
        const Tag root = readTag();
        if (root.end || root.name != m_root || root.hasAttributes)
            throw SyncAnswerError(std::string("the answer is not a plain <") + m_root + "> list");
        if (!root.empty)
            readBody(visit);
        skipMisc(false);
        if (m_at != m_doc.size())
            throw notXml();
    }

private:
    struct Tag
    {
        std::string_view name;
        bool end = false;   // </name>
        bool empty = false; // <name/>
        bool hasAttributes = false;
    };

    SyncAnswerError notXml() const
    {
        return SyncAnswerError(std::string("the ") + m_root + " list is not a well-formed XML document");
    }

    // Moves past what lies before the root (`prolog`) or after it: blanks, comments, processing
    // instructions; stops at the next element or at the end.
    void skipMisc(bool prolog)
    {
        while (true) {
            while (m_at < m_doc.size() && IsXmlSpace(m_doc[m_at]))
                ++m_at;
            if (m_at == m_doc.size()) {
                if (prolog)
                    throw notXml();
                return;
            }
            if (m_doc[m_at] != '<')
                throw notXml();
            if (prolog && HasAt(m_doc, m_at, "<!DOCTYPE"))
                throw SyncAnswerError(std::string("the ") + m_root + " list carries a DOCTYPE");
            if (!skipNonElement(false)) {
                if (HasAt(m_doc, m_at, "<!") || HasAt(m_doc, m_at, "</") || !prolog)
                    throw notXml();
                return;
            }
        }
    }

    // At '<': moves past a comment, a processing instruction or (`cdata`) a CDATA section and
    // returns true; false for anything else.
    bool skipNonElement(bool cdata)
    {
        struct Markup
        {
            std::string_view open, close;
        };
        static constexpr Markup Kinds[] = {{"<!--", "-->"}, {"<?", "?>"}, {"<![CDATA[", "]]>"}};
        for (const Markup& kind : Kinds) {
            if (!HasAt(m_doc, m_at, kind.open) || (kind.open == "<![CDATA[" && !cdata))
                continue;
            const std::size_t close = m_doc.find(kind.close, m_at + kind.open.size());
            if (close == std::string_view::npos)
                throw notXml();
            m_at = close + kind.close.size();
            return true;
        }
        return false;
    }

    // At '<' of a start or end tag: reads it and moves past its '>'.
    Tag readTag()
    {
        Tag tag;
        std::size_t at = m_at + 1;
        if (at < m_doc.size() && m_doc[at] == '/') {
            tag.end = true;
            ++at;
        }
        const std::size_t nameStart = at;
        while (at < m_doc.size() && !IsXmlSpace(m_doc[at]) && m_doc[at] != '/' && m_doc[at] != '>' &&
               m_doc[at] != '<')
            ++at;
        tag.name = m_doc.substr(nameStart, at - nameStart);
        if (tag.name.empty() || tag.name[0] == '!' || tag.name[0] == '?')
            throw notXml();
        char quote = 0;
        char last = 0;
        for (; at < m_doc.size(); ++at) {
            const char c = m_doc[at];
            if (quote) {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '>')
                break;
            if (c == '<')
                throw notXml();
            if (c == '"' || c == '\'')
                quote = c;
            if (!IsXmlSpace(c)) {
                if (c != '/')
                    tag.hasAttributes = true;
                last = c;
            }
        }
        if (at == m_doc.size())
            throw notXml();
        tag.empty = last == '/';
        if (tag.end && (tag.hasAttributes || tag.empty))
            throw notXml();
        checkEntities(m_doc.substr(m_at, at - m_at));
        m_at = at + 1;
        return tag;
    }

    // Character references are the record's own business; any other reference but the five XML
    // predefines is an entity, which no list may use.
    void checkEntities(std::string_view text) const
    {
        for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
            if (HasAt(text, amp + 1, "#"))
                continue;
            const std::size_t semicolon = text.find(';', amp);
            const std::string_view name =
                text.substr(amp + 1, semicolon == std::string_view::npos ? 0 : semicolon - amp - 1);
            if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos")
                throw SyncAnswerError(std::string("the ") + m_root + " list refers to an entity \"&" +
                                      std::string(name.substr(0, 32)) + ";\"");
        }
    }

    // Moves to the next '<', checking the text it passes over.
    void toNextMarkup()
    {
        const std::size_t next = m_doc.find('<', m_at);
        if (next == std::string_view::npos)
            throw notXml();
        checkEntities(m_doc.substr(m_at, next - m_at));
        m_at = next;
    }

    template <typename Visit> void readBody(Visit& visit)
    {
        while (true) {
            toNextMarkup();
            if (skipNonElement(true))
                continue;
            if (HasAt(m_doc, m_at, "<!"))
                throw notXml();
            const std::size_t start = m_at;
            const Tag tag = readTag();
            if (tag.end) {
                if (tag.name != m_root)
                    throw notXml();
                return;
            }
            if (!tag.empty)
                readRecordRest(tag.name);
            visit(m_doc.substr(start, m_at - start));
        }
    }

    // Moves past the end tag that closes the record named `name`. The elements inside are only
    // counted: whether their tags match is for the record's own parse to find.
    void readRecordRest(std::string_view name)
    {
        int depth = 1;
        while (depth > 0) {
            toNextMarkup();
            if (skipNonElement(true))
                continue;
            if (HasAt(m_doc, m_at, "<!"))
                throw notXml();
            const Tag tag = readTag();
            if (tag.end)
                --depth;
            else if (!tag.empty)
                ++depth;
            if (depth == 0 && tag.name != name)
                throw notXml();
        }
    }

    std::string_view m_doc;
    const char* m_root;
    std::size_t m_at = 0;
};

struct ParserContext
{
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    ~ParserContext() { xmlFreeParserCtxt(context); }
};

struct XmlDocument
{
    xmlDocPtr doc = nullptr;
    ~XmlDocument() { xmlFreeDoc(doc); }
};

// A record that cannot be read before its fields are: its text as far as it can be decoded, and
// why. The programme is taken from the text when a plain <ownSys> is found in it.
UnreadableRecord UnreadableText(std::string text, const std::string& reason)
{
    std::optional<std::string> ownSys;
    const std::size_t open = text.find("<ownSys>");
    const std::size_t close = open == std::string::npos ? open : text.find("</ownSys>", open);
    if (close != std::string::npos && close - open - 8 <= 16)
        ownSys = Trim(std::string_view(text).substr(open + 8, close - open - 8));
    return {std::move(ownSys), std::move(text), reason};
}

// Reads the answer record by record: calls visit(record, index) with every record that is an
// element XML takes, parsed on its own, and hands each other one to `unreadable`, with its text
// and the reason (record numbers count from 1, in document order). Each record becomes a small
// tree of its own, freed before the next, so a list of a hundred thousand sales never becomes one
// tree of hundreds of megabytes. The frame of the whole answer is followed to its end first, so an
// answer that is not the list is refused before any record is visited. Nothing is loaded from the
// network or from files, no entity is substituted, and a DOCTYPE is refused.
template <typename Visit, typename Unreadable>
void ReadAnswer(const std::string& answer, const char* rootName, Visit visit, Unreadable unreadable)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    const ListEncoding encoding = EncodingOfList(answer, rootName);
    std::vector<std::string_view> records;
    ListFrame(answer, rootName).read([&](std::string_view record) { records.push_back(record); });

    ParserContext parser;
    if (!parser.context)
        throw std::bad_alloc();
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

    std::size_t undecodable = 0;
    // One record on its own: each step that fails sets it aside with why.
    auto readOne = [&](std::size_t index) {
        const std::string_view raw = records[index];
        const std::string number = "record " + std::to_string(index + 1) + " of the list: ";
        if (raw.size() > MaxListRecordBytes) {
            unreadable(UnreadableText(LenientText(raw.substr(0, MaxListRecordBytes), encoding),
                                      number + std::to_string(raw.size()) + " bytes, more than the " +
                                          std::to_string(MaxListRecordBytes) +
                                          " a record may hold (the first of them are kept)"));
            return;
        }
        std::string text;
        try {
            text = DecodeRecord(raw, encoding);
        } catch (const EncodingError& e) {
            ++undecodable;
            unreadable(UnreadableText(LenientText(raw, encoding), number + "cannot be decoded: " + e.what()));
            return;
        }
        if (const std::string forbidden = ForbiddenCharacter(text); !forbidden.empty()) {
            unreadable(
                UnreadableText(std::move(text), number + "a character XML does not allow, " + forbidden));
            return;
        }
        XmlDocument record;
        record.doc = xmlCtxtReadMemory(parser.context, text.data(), static_cast<int>(text.size()),
                                       "record.xml", "UTF-8", options);
        xmlNodePtr root = record.doc ? xmlDocGetRootElement(record.doc) : nullptr;
        if (!root || !parser.context->wellFormed) {
            const xmlError* error = xmlCtxtGetLastError(parser.context);
            unreadable(UnreadableText(
                std::move(text),
                number + "not well-formed XML: " +
                    (error && error->message ? Trim(error->message) : std::string("unknown"))));
            return;
        }
        visit(root, index);
    };

    // A run of records decoded, checked and parsed in one go, under a root of its own: a parse
    // and a conversion for each record would cost several times the rest of the run. The frame
    // ends every record where its own element ends, so the run goes through exactly when each of
    // its records would on its own; when it does not, its records are read one by one. Returns
    // false, having visited nothing, when the run does not go through.
    auto readRun = [&](std::size_t first, std::size_t last) {
        std::string raw;
        for (std::size_t i = first; i < last; ++i)
            raw += records[i];
        std::string text = "<r>";
        try {
            text += DecodeRecord(raw, encoding);
        } catch (const EncodingError&) {
            return false; // one of them is set aside below, with the byte that failed
        }
        text += "</r>";
        if (!ForbiddenCharacter(text).empty())
            return false;
        XmlDocument run;
        run.doc = xmlCtxtReadMemory(parser.context, text.data(), static_cast<int>(text.size()), "records.xml",
                                    "UTF-8", options);
        xmlNodePtr root = run.doc ? xmlDocGetRootElement(run.doc) : nullptr;
        if (!root || !parser.context->wellFormed)
            return false;
        std::vector<xmlNodePtr> elements;
        for (xmlNodePtr child = root->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                elements.push_back(child);
        if (elements.size() != last - first)
            return false;
        for (std::size_t i = 0; i < elements.size(); ++i)
            visit(elements[i], first + i);
        return true;
    };

    constexpr std::size_t RunRecords = 512;
    for (std::size_t first = 0; first < records.size();) {
        std::size_t last = first;
        std::size_t bytes = 0;
        while (last < records.size() && last - first < RunRecords &&
               records[last].size() <= MaxListRecordBytes &&
               bytes + records[last].size() <= 4 * MaxListRecordBytes)
            bytes += records[last++].size();
        if (last == first || !readRun(first, last)) {
            last = std::max(last, first + 1);
            for (std::size_t i = first; i < last; ++i)
                readOne(i);
        }
        first = last;
    }
    // Not one record in the encoding the list declares: the list is written in another (a platform
    // whose declaration went wrong), not a list with bad records. Setting all of it aside would hide
    // every sale of the run in tRejected; the run fails instead, and the next asks again.
    if (!records.empty() && undecodable == records.size())
        throw SyncAnswerError(std::string("the ") + rootName + " list is not written in " +
                              (encoding.label.empty() ? std::string("utf-8") : encoding.label) +
                              " as it declares: none of its records can be decoded");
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
    auto unreadable = [&](UnreadableRecord record) { list.unreadable.push_back(std::move(record)); };
    ReadAnswer(
        answer, "sell",
        [&](xmlNodePtr record, std::size_t i) {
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
            else if (!IsShowableNumber(*price))
                // Stored, it would show and add up as another number in every sheet and report.
                SetAside(list, record, i, NotA("price of at most 15 significant digits", sale.sellPrice));
            else {
                sale.price = *price;
                list.items.push_back(std::move(sale));
            }
        },
        unreadable);
    return list;
}

ReturnsList ParseReturnsList(const std::string& answer)
{
    ReturnsList list;
    auto unreadable = [&](UnreadableRecord record) { list.unreadable.push_back(std::move(record)); };
    ReadAnswer(
        answer, "return",
        [&](xmlNodePtr record, std::size_t i) {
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
        },
        unreadable);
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

// Sets the list's unreadable records aside, within the phase's transaction, and returns how many
// records that is. A record the list holds twice, to the byte, is one record set aside once: it
// has one row in tRejected (by store, list and text), and the run counts it once, so what the
// clerk is told and what support finds agree. Nothing is prepared while a list has none.
int SetAsideUnreadable(SalesWriter& writer, const std::string& store, const char* list,
                       const std::vector<UnreadableRecord>& unreadable, const DateTime& now)
{
    if (unreadable.empty())
        return 0;
    const std::string time = FormatDateTime(now);
    std::set<std::string_view> texts;
    for (const UnreadableRecord& item : unreadable) {
        texts.insert(item.xml);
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
    return static_cast<int>(texts.size());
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
    // The highest number the platform sent for each programme: the next run starts after it.
    std::map<std::string, long long> highest;
    for (SaleItem& sale : list.items) {
        SalesRecord record;
        record.gid = sale.number;
        record.programme = ProgrammeOfOwnSys(sale.ownSys);
        record.StoreName = store;
        if (auto [mark, fresh] = highest.emplace(record.programme, record.gid); !fresh)
            mark->second = std::max(mark->second, record.gid);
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
    outcome.setAside = SetAsideUnreadable(writer, store, RejectedFromSales, list.unreadable, now);
    for (const auto& [programme, gid] : highest)
        RaiseSyncMarks(db, store, programme, gid, std::nullopt);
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
    // The latest return stamped for each programme: the next run starts from it.
    std::map<std::string, std::string> latest;
    for (const ReturnItem& item : list.items) {
        // A return of a sale that is not stored changes nothing.
        const std::string programme = ProgrammeOfOwnSys(item.ownSys);
        const int stamped = writer.stampReturn(item.number, store, programme, item.returnDate);
        outcome.stored += stamped;
        if (stamped > 0 && item.returnDate > latest[programme])
            latest[programme] = item.returnDate;
    }
    outcome.setAside = SetAsideUnreadable(writer, store, RejectedFromReturns, list.unreadable, now);
    for (const auto& [programme, time] : latest)
        RaiseSyncMarks(db, store, programme, std::nullopt, time);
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

    // A run for everything asks as a fresh installation does. A run for new records starts from what
    // the platform has sent, never from rows a data file brought in.
    std::string a, b, c, d;
    if (job.scope == SyncScope::NewRecords) {
        a = LastSyncedGid(db, store, ProgrammeJdxx);
        b = LastSyncedGid(db, store, ProgrammeYjhx);
        c = LastSyncedReturnTime(db, store, ProgrammeJdxx);
        d = LastSyncedReturnTime(db, store, ProgrammeYjhx);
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
