#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor::sim {

enum class XmlEncoding
{
    Utf8,
    Gbk,
    // GBK bytes under the label "GB2312", as platforms on Chinese Windows write them.
    Gb2312Label
};

// UTF-8 to GBK through iconv; throws EncodingError for a character GBK cannot hold.
std::string Utf8ToGbk(std::string_view utf8);

// Seconds since 1970-01-01 00:00:00 of a wall-clock time (no zone), and its "yyyy-mm-dd hh:mm:ss".
std::string FormatWallTime(long long seconds);
// Reads "yyyy-mm-dd hh:mm:ss" (also with single-digit fields or '/' in the date, and a date alone).
std::optional<long long> ParseWallTime(std::string_view text);
long long WallTimeOfDate(int year, int month, int day);

struct DataOptions
{
    std::uint64_t seed = 20090601;
    std::int64_t salesPerStore = 2000;
    long long startTime = WallTimeOfDate(2009, 6, 1);
    int days = 180;
    int returnPerMille = 30;
};

struct Sale
{
    std::int64_t index = 0;
    std::int64_t id = 0;
    int ownSys = 1; // 1 家电下乡, 2 以旧换新
    int category = 0, brand = 0, model = 0;
    long long sellTime = 0;
    std::string price;
    bool returned = false;
    long long returnTime = 0;
};

// The catalogue every store sells from: categories with their brands, models and price bands.
// Names are kept pre-escaped for XML in both encodings, so a million records need no conversion.
class Catalogue
{
public:
    explicit Catalogue(std::uint64_t seed);

    struct Category
    {
        std::string name;
        int lowPrice, highPrice; // whole yuan
        int weight;
        std::vector<std::string> brands;
        std::vector<std::vector<std::string>> models; // per brand
    };

    const std::vector<Category>& categories() const { return m_categories; }
    int totalWeight() const { return m_totalWeight; }
    // The XML text of a name in the wanted encoding.
    const std::string& categoryText(int category, XmlEncoding enc) const;
    const std::string& brandText(int category, int brand, XmlEncoding enc) const;
    const std::string& modelText(int category, int brand, int model, XmlEncoding enc) const;

private:
    std::vector<Category> m_categories;
    int m_totalWeight = 0;
    // [encoding][category], [encoding][category][brand], [encoding][category][brand][model]
    std::vector<std::string> m_categoryText[2];
    std::vector<std::vector<std::string>> m_brandText[2];
    std::vector<std::vector<std::vector<std::string>>> m_modelText[2];
};

// The sales of one store, computed on demand from the seed and the store's name: sale `index`
// is the same on every call and every run. Sale numbers grow with the index and sale times never
// go back, so "newer than" rules reduce to a start index.
class StoreSales
{
public:
    StoreSales(std::shared_ptr<const Catalogue> catalogue, const DataOptions& options,
               const std::string& store);

    std::int64_t count() const { return m_count; }
    std::int64_t firstId() const { return m_idBase; }
    Sale at(std::int64_t index) const;

    // First index whose sale number is above `id`.
    std::int64_t firstIndexAfterId(std::int64_t id) const;
    // First index that may have a return after `time`.
    std::int64_t firstIndexReturnedAfter(long long time) const;

    const Catalogue& catalogue() const { return *m_catalogue; }

private:
    std::shared_ptr<const Catalogue> m_catalogue;
    DataOptions m_options;
    std::uint64_t m_storeSeed;
    std::int64_t m_count;
    std::int64_t m_idBase;
};

// Which records a list request asks for. An empty limit means everything.
struct SalesQuery
{
    std::optional<std::int64_t> jdxxAfterId, yjhxAfterId;
};
struct ReturnsQuery
{
    std::optional<long long> jdxxAfter, yjhxAfter;
};

// How an XML list answer deviates from a sound one (fault injection).
enum class XmlDamage
{
    None,
    WrongRoot,     // root element named "data"
    RootAttribute, // the right root carrying a namespace declaration
    MissingField,  // the second record lacks its date
    BadDate,       // the second record's date is not a date
    // The record of the store's middle sale (of its middle return in the returns list) carries the
    // date "0000-00-00 00:00:00", in every answer that lists it: one bad record the platform keeps.
    BadRecord,
    // The same middle record, spoilt so that no XML reader takes it as it stands (in the sales list
    // in its model or brand, in the returns list in its date), in every answer that lists it:
    ControlChar,    // the raw byte 0x01
    ControlCharRef, // the character reference "&#1;"
    BadBytes,       // the bytes 0x81 0x20, no character of GBK nor of UTF-8
    Utf8Text,       // a text written in UTF-8 whatever the list's encoding ("格兰仕": no GBK)
    HugeText,       // a text of 11 MiB, beyond what a parser takes as one text node
};

// Whether the damage spoils the store's middle record (BadRecord and the kinds after it).
bool SpoilsMiddleRecord(XmlDamage damage);

// Produces an XML list piece by piece, so that answers of any size stream with bounded memory.
// next() appends at least one byte to `out` and returns false once the document is complete.
class XmlListWriter
{
public:
    virtual ~XmlListWriter() = default;
    virtual bool next(std::string& out) = 0;
};

std::unique_ptr<XmlListWriter> MakeSalesWriter(std::shared_ptr<const StoreSales> sales, SalesQuery query,
                                               XmlEncoding enc, XmlDamage damage = XmlDamage::None);
std::unique_ptr<XmlListWriter> MakeReturnsWriter(std::shared_ptr<const StoreSales> sales, ReturnsQuery query,
                                                 XmlEncoding enc, XmlDamage damage = XmlDamage::None);
// Valid sale records, cycled, until the document holds at least `bytes` bytes.
std::unique_ptr<XmlListWriter> MakeOversizedSalesWriter(std::shared_ptr<const StoreSales> sales,
                                                        std::uint64_t bytes, XmlEncoding enc,
                                                        const std::string& root);

std::string XmlDeclaration(XmlEncoding enc);

} // namespace pellor::sim
