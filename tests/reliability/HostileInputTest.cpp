// Store names, user-visible texts and values that are SQL, LIKE patterns, formulas, markup,
// characters CP936 cannot hold or simply very long: each one comes back unchanged from the
// database, the statistics filter, the data file and the report's cells, and never acts as code.
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "data/db/SalesRecord.h"
#include "data/report/ReportQueries.h"
#include "data/stat/StatFilter.h"
#include "data/stat/StatQueries.h"
#include "data/sync/SalesSync.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::ReportRow;

std::string Repeat(const std::string& unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

struct Hostile
{
    const char* name;
    std::string value;
};

const std::vector<Hostile>& HostileValues()
{
    // Built once on first use; the test indexes it by position, and that index also names each
    // case's files (v0.db, v0.xml, …).
    static const std::vector<Hostile> Values = {
        {"apostrophe", "O'Brien's 家电城"},
        {"double quote", "\"大\"店\""},
        {"semicolon", "a;b; drop table tInfo;"},
        {"comment", "x' -- y"},
        {"percent", "100%店%"},
        {"underscore", "_店_"},
        {"backslash", "C:\\店\\x\\"},
        {"leading =", "=1+1"},
        {"leading +", "+SUM(A1:A9)"},
        {"leading -", "-2+3"},
        {"leading @", "@SUM(1,2)"},
        {"formula with a link", "=HYPERLINK(\"http://127.0.0.1:9/\",\"点此\")"},
        {"markup", "<row GID=\"1\"/> &amp; &lt;"},
        {"outside CP936", "한국 😀 ǅ"},
        {"2000 characters", Repeat("店", 2000)},
        {"2000 mixed characters", Repeat("a'%_\\;\"店😀", 250)},
    };
    return Values;
}

// The id is cleared so that the rows compare equal to the records built by RecordsOf, whatever id
// the database holds.
std::vector<SalesRecord> StoreRows(Database& db, const std::string& store)
{
    std::vector<SalesRecord> rows;
    ForEachStoreSale(db, store, [&](const SalesRecord& r) {
        SalesRecord copy = r;
        copy.id = 0;
        rows.push_back(copy);
    });
    return rows;
}

// The records of one hostile value: two sales standing, one returned, and decoys whose store name
// is the value with something added or a pattern that would match it.
std::vector<SalesRecord> RecordsOf(const std::string& value)
{
    // Every text field except the store is the hostile value, so the filter and report checks can
    // look for it in the category, brand and model columns.
    auto sale = [&](long long gid, const std::string& store, const char* programme, const char* time,
                    std::optional<std::string> returned = std::nullopt) {
        SalesRecord r;
        r.gid = gid;
        r.StoreName = store;
        r.category = value;
        r.brand = value;
        r.model = value;
        r.saleTime = time;
        r.unitPrice = 1999.5;
        r.programme = programme;
        r.returnTime = std::move(returned);
        return r;
    };
    // GIDs 1–3 are the store's own, and only GID 3 is returned. GIDs 4–6 belong to other stores:
    // one whose name extends the value, a bare wildcard and a quoted always-true condition. Any of
    // them in the store's results means the name was matched as a pattern or spliced into SQL.
    return {sale(1, value, ProgrammeJdxx, "2009-06-01 10:00:00"),
            sale(2, value, ProgrammeYjhx, "2009-06-02 11:00:00"),
            sale(3, value, ProgrammeJdxx, "2009-06-03 12:00:00", "2009-06-20 09:30:00"),
            sale(4, value + "x", ProgrammeJdxx, "2009-06-01 10:00:00"),
            sale(5, "%", ProgrammeJdxx, "2009-06-01 10:00:00"),
            sale(6, "' or '1'='1", ProgrammeJdxx, "2009-06-01 10:00:00")};
}

// The texts of every cell of the first sheet of an .xlsx file, and whether any cell is a formula.
struct XlsxCells
{
    // A multiset, so count(value) gives how many cells hold the text.
    std::multiset<std::string> strings;
    int formulas = 0;
    int numbers = 0;
    std::string error;
};

// Returns empty on failure, so a missing archive member reads as absent; unzip -p writes the
// member to standard output.
std::string Unzip(const std::string& archive, const std::string& member)
{
    auto result = test::RunCommand("unzip", {"-p", archive, member});
    return result.exitCode == 0 ? result.output : std::string();
}

// The content joins the text of every descendant, so a shared string split into rich-text runs
// comes back whole.
std::string NodeText(xmlNodePtr node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Depth-first over the siblings and their subtrees, visiting each node before its children.
template <typename Visit> void ForEachElement(xmlNodePtr node, const char* name, Visit visit)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0)
            visit(node);
        ForEachElement(node->children, name, visit);
    }
}

XlsxCells ReadXlsxCells(const std::string& path)
{
    XlsxCells cells;
    const std::string sheetXml = Unzip(path, "xl/worksheets/sheet1.xml");
    const std::string sharedXml = Unzip(path, "xl/sharedStrings.xml");
    if (sheetXml.empty()) {
        cells.error = "no sheet in " + path;
        return cells;
    }
    std::vector<std::string> shared;
    using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
    // NONET keeps libxml from fetching anything from the network; HUGE lifts its default limits on
    // large documents and text nodes.
    const int options = XML_PARSE_NONET | XML_PARSE_HUGE;
    // A sheet may hold only inline strings, so a missing sharedStrings.xml is not an error.
    if (!sharedXml.empty()) {
        Doc doc(
            xmlReadMemory(sharedXml.data(), static_cast<int>(sharedXml.size()), nullptr, nullptr, options),
            xmlFreeDoc);
        if (doc)
            ForEachElement(xmlDocGetRootElement(doc.get()), "si",
                           [&](xmlNodePtr si) { shared.push_back(NodeText(si)); });
    }
    Doc doc(xmlReadMemory(sheetXml.data(), static_cast<int>(sheetXml.size()), nullptr, nullptr, options),
            xmlFreeDoc);
    if (!doc) {
        cells.error = "unreadable sheet";
        return cells;
    }
    // Any <f> element anywhere in the sheet counts as a formula.
    ForEachElement(xmlDocGetRootElement(doc.get()), "f", [&](xmlNodePtr) { ++cells.formulas; });
    ForEachElement(xmlDocGetRootElement(doc.get()), "c", [&](xmlNodePtr c) {
        xmlChar* type = xmlGetProp(c, BAD_CAST "t");
        // A cell without a t attribute is a number in the spreadsheet format, hence the "n"
        // default.
        const std::string t = type ? reinterpret_cast<const char*>(type) : "n";
        xmlFree(type);
        std::string value;
        // The last <v> or <is> child wins; for an inline string, <is> gives its whole text.
        for (xmlNodePtr child = c->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE &&
                (xmlStrcmp(child->name, BAD_CAST "v") == 0 || xmlStrcmp(child->name, BAD_CAST "is") == 0))
                value = NodeText(child);
        }
        // For t="s" the value is an index into the shared table: <c t="s"><v>2</v></c> reads
        // shared[2]. An index past the table adds nothing, so the count check below falls short.
        if (t == "s") {
            const std::size_t index = std::strtoul(value.c_str(), nullptr, 10);
            if (index < shared.size())
                cells.strings.insert(shared[index]);
        } else if (t == "inlineStr") {
            cells.strings.insert(value);
        } else if (!value.empty()) {
            ++cells.numbers;
        }
    });
    return cells;
}

TEST(HostileInput, RoundTripsThroughDatabaseFilterDataFileAndReport)
{
    test::TempDir dir;
    // Each value gets its own database and files in the shared temporary folder, named by its
    // index.
    for (std::size_t i = 0; i < HostileValues().size(); ++i) {
        const Hostile& h = HostileValues()[i];
        SCOPED_TRACE(h.name);
        const std::string& v = h.value;
        const std::string dbPath = dir.file("v" + std::to_string(i) + ".db");
        const std::vector<SalesRecord> records = RecordsOf(v);
        // The store's own three records, GIDs 1–3; the decoys must never appear among its results.
        const std::vector<SalesRecord> mine(records.begin(), records.begin() + 3);
        std::vector<std::string> problems;
        // Failures go both to GoogleTest and to the list that becomes this value's table row.
        auto check = [&](bool ok, const std::string& what) {
            if (!ok)
                problems.push_back(what);
            EXPECT_TRUE(ok) << what;
        };

        // An exception ends the checks for this value only; it is recorded as a problem and the
        // loop moves on to the next value.
        try {
            Database db(dbPath);
            for (const SalesRecord& r : records)
                InsertSale(db, r);

            // The database: exactly the store's three rows, as written.
            check(StoreRows(db, v) == mine, "database rows differ");
            check(SaleExists(db, 1, v, ProgrammeJdxx) && !SaleExists(db, 4, v, ProgrammeJdxx),
                  "triple lookup wrong");

            // The statistics filter: the store's three sales of the range, with their texts; through
            // the worker's text form too.
            StatFilter filter{v, "2009-06-01", "2009-06-30", 0, ProgrammeAllText};
            // Passing the filter through its text form must not alter the store name or any other
            // field.
            check(StatFilter::decode(filter.encode()) == filter, "filter text form loses the store");
            const StatFilter decoded = StatFilter::decode(filter.encode());
            // All three of the store's sales fall in June 2009, the returned one included, so the
            // count is 3.
            check(LoadRecordCount(db, decoded) == 3,
                  "statistics count " + std::to_string(LoadRecordCount(db, decoded)));
            const StatPage page = LoadPage(db, decoded, 1);
            bool pageOk = page.rows.size() == 3;
            // Columns 2 to 4 of every row must hold the value exactly.
            for (const StatGridRow& row : page.rows)
                pageOk = pageOk && row[2] == v && row[3] == v && row[4] == v;
            check(pageOk, "statistics page differs");

            // The data file: export, read back, import into a fresh database.
            const std::string file = dir.file("v" + std::to_string(i) + ".xml");
            // The export must write only the store's three records, not the decoys.
            check(ExportStoreDataFile(db, v, file) == 3, "export count");
            const auto read = ReadDataFileAt(file);
            bool fileOk = read.size() == 3;
            for (const SalesRecord& r : read)
                fileOk = fileOk && r.StoreName == v && r.category == v && r.brand == v && r.model == v;
            check(fileOk, "data file records differ");
            const std::string otherDb = dir.file("w" + std::to_string(i) + ".db");
            const ImportSummary summary = ImportDataFile(otherDb, file);
            check(summary.inserted == 3, "import inserted " + std::to_string(summary.inserted));
            Database other(otherDb);
            check(StoreRows(other, v) == mine, "imported rows differ");
            // Importing the same file a second time must insert nothing, so duplicates must still
            // be recognised with this value in the fields.
            check(ImportDataFile(otherDb, file).inserted == 0, "a second import inserted again");

            // The reports: every text a string cell, no formula anywhere.
            for (ReportKind kind :
                 {ReportKind::SalesDetails, ReportKind::ReturnDetails, ReportKind::SalesStatistics}) {
                const std::string xlsx = dir.file("r" + std::to_string(i) + ReportMode(kind) + ".xlsx");
                WriteReport(db, kind, filter, ReportHeading(filter), xlsx);
                const XlsxCells cells = ReadXlsxCells(xlsx);
                check(cells.error.empty(), ReportMode(kind) + ": " + cells.error);
                check(cells.formulas == 0, ReportMode(kind) + ": formulas in the sheet");
                // Sales details: 2 standing sales × 3 text columns = 6. Return details: 1 returned
                // sale × 3 = 3. Statistics want 2. The >= leaves room for further cells holding
                // the value.
                const std::size_t wanted = kind == ReportKind::SalesDetails    ? 2 * 3
                                           : kind == ReportKind::ReturnDetails ? 1 * 3
                                                                               : 2;
                const std::size_t found = cells.strings.count(v);
                check(found >= wanted, ReportMode(kind) + ": value in " + std::to_string(found) +
                                           " string cells, want " + std::to_string(wanted));
                // The heading is built from the filter, the hostile store included, and must
                // appear in exactly one string cell.
                check(cells.strings.count(ReportHeading(filter)) == 1,
                      ReportMode(kind) + ": heading missing");
            }
        } catch (const std::exception& e) {
            check(false, std::string("error: ") + e.what());
        }
        // With no problems the row reads "unchanged everywhere"; otherwise the problems are joined
        // with "; ".
        std::string observed = problems.empty() ? "unchanged everywhere" : "";
        for (const std::string& p : problems)
            observed += (observed.empty() ? "" : "; ") + p;
        ReportRow(std::string("hostile text: ") + h.name,
                  "unchanged in database, statistics, data file, report string cells", observed,
                  problems.empty());
    }
}

} // namespace
} // namespace pellor
