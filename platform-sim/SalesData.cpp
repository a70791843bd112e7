/*
 * Computes each store's sales and returns from a seed instead of storing them, and streams them as
 * XML lists in UTF-8 or GBK, optionally spoilt in one of several ways. Catalogue expands the
 * category table into brands and models and keeps their escaped text in both encodings. StoreSales
 * derives any sale from its index alone, with days rising by index, so a list can start in the
 * middle of a store's sales. The list writers walk StoreSales by index, keep the sales a query
 * asks for and hand out the XML in batches of about 64 KiB through repeated calls to next.
 */
#include "platform-sim/SalesData.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <iconv.h>

#include "core/text/Codec.h"

namespace pellor::sim {

namespace {

// Scrambles all 64 bits so that neighbouring inputs, such as consecutive sale indices, give
// unrelated values. Every random choice in this file comes from chaining it.
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Folds each byte into h by xor and multiply, then mixes the result; the same text always gives
// the same value.
std::uint64_t HashText(std::string_view text)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return Mix(h);
}

// Escapes only &, < and >, which covers element text; quotes are left as they are.
std::string XmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

struct CategorySeed
{
    const char* name;
    int low, high, weight;
    bool tradeIn; // part of 以旧换新 as well as 家电下乡
    std::vector<const char*> brands;
    std::vector<const char*> patterns;
};

// '#' is a digit, '@' an upper-case letter, "{a|b}" one of the alternatives.
const std::vector<CategorySeed>& CategorySeeds()
{
    // The weights add up to 100, so each weight reads as a percentage of sales.
    static const std::vector<CategorySeed> Seeds = {
        {"彩电",
         1199,
         6999,
         20,
         true,
         {"长虹", "海信", "TCL", "创维", "康佳", "海尔"},
         {"LED{32|37|42|46|55}K##", "L{32|42|47}E#{A|S}", "{32|42|46}L{S|T}#0"}},
        {"冰箱",
         1299,
         5999,
         18,
         true,
         {"海尔", "美的", "容声", "美菱", "新飞", "西门子"},
         {"BCD-{172|196|215|228|252}{S|W|T}{TD|TF|PA}", "BCD-{206|219|239}{STPA|TGM|WBCS}"}},
        {"空调",
         1599,
         6999,
         14,
         true,
         {"格力", "美的", "海尔", "奥克斯", "志高", "格兰仕"},
         {"KFR-{26|32|35|50|72}GW/{BP|DY}#{A|C|E}", "KFR-{35|51}{LW|GW}/(#####){FNDc|NhAb}-3"}},
        {"洗衣机",
         899,
         3999,
         16,
         true,
         {"海尔", "小天鹅", "美的", "荣事达", "西门子", "三洋"},
         {"XQB{50|55|60|70}-{M|S}####", "XQG{50|60|70}-{B|Q}###"}},
        {"热水器",
         699,
         3299,
         8,
         false,
         {"万和", "万家乐", "美的", "海尔", "阿里斯顿"},
         {"JSQ{16|20|24}-{A|B|HK}#", "D{40|50|60}-{DH|HC}#"}},
        {"电脑",
         2999,
         5999,
         6,
         true,
         {"联想", "清华同方", "方正", "长城"},
         {"E{43|46|49}A-{T|P}###", "{M|K}{43|46}0{A|G}"}},
        {"手机",
         299,
         1999,
         8,
         false,
         {"诺基亚", "天语", "金立", "联想", "中兴"},
         {"{S|T|E}###", "{C|N}####"}},
        {"微波炉",
         399,
         1299,
         5,
         false,
         {"格兰仕", "美的", "海尔"},
         {"P{70|80}D20{TL|AP}-{C|D}#", "M{1|3}-{L2|21}#{A|B}"}},
        {"电磁炉",
         199,
         699,
         5,
         false,
         {"美的", "九阳", "苏泊尔", "奔腾", "镕锋"},
         {"C21-{SK|ST|RT}2###", "JYC-{21|19}{ES|FS}##"}},
    };
    return Seeds;
}

std::string ExpandPattern(std::string_view pattern, std::uint64_t& state)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        state = Mix(state);
        if (c == '#') {
            out += static_cast<char>('0' + state % 10);
        } else if (c == '@') {
            out += static_cast<char>('A' + state % 26);
        } else if (c == '{') {
            std::size_t close = pattern.find('}', i);
            std::string_view body = pattern.substr(i + 1, close - i - 1);
            std::vector<std::string_view> options;
            std::size_t start = 0;
            // Splits the brace's body at each '|'. The text after the last bar is the final
            // option, so "{32|42}" gives two options.
            for (std::size_t bar; (bar = body.find('|', start)) != std::string_view::npos; start = bar + 1)
                options.push_back(body.substr(start, bar - start));
            options.push_back(body.substr(start));
            out += options[state % options.size()];
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

void CivilFromDays(long long z, int& y, int& m, int& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

long long DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

std::string Utf8ToGbk(std::string_view utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert UTF-8 to GBK");
    // The buffer has room for twice the input plus 16 bytes, more than GBK needs for the same
    // characters.
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        throw EncodingError("text cannot be written in GBK: " + std::string(utf8));
    // outLeft is the room left unused, which is cut off here.
    out.resize(out.size() - outLeft);
    return out;
}

long long WallTimeOfDate(int year, int month, int day)
{
    return DaysFromCivil(year, month, day) * 86400;
}

std::string FormatWallTime(long long seconds)
{
    // The day is floored for negative times so the time of day is never negative: -1 gives day -1
    // and rest 86399, printed as 23:59:59 of the day before day zero.
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long rest = seconds - days * 86400;
    int y, m, d;
    CivilFromDays(days, y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return buffer;
}

std::optional<long long> ParseWallTime(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    int fields[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < 6) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        long value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 5) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        fields[count++] = static_cast<int>(value);
        if (i == text.size())
            break;
        char sep = text[i];
        bool ok = (count < 3 && (sep == '-' || sep == '/')) || (count == 3 && sep == ' ') ||
                  (count > 3 && count < 6 && sep == ':');
        if (!ok)
            return std::nullopt;
        ++i;
        if (count == 3)
            while (i < text.size() && text[i] == ' ')
                ++i;
    }
    // A text that ends right after a separator, or that has two or four fields, fails here;
    // "2010-03-05 08" is one example.
    if (i != text.size() || (count != 3 && count != 5 && count != 6))
        return std::nullopt;
    int y = fields[0], mo = fields[1], d = fields[2];
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
        return std::nullopt;
    int cy, cm, cd;
    // The round trip catches days that the month lacks: 2011-02-29 comes back as 2011-03-01 and is
    // refused.
    CivilFromDays(DaysFromCivil(y, mo, d), cy, cm, cd);
    if (cy != y || cm != mo || cd != d)
        return std::nullopt;
    return WallTimeOfDate(y, mo, d) + fields[3] * 3600LL + fields[4] * 60LL + fields[5];
}

Catalogue::Catalogue(std::uint64_t seed)
{
    // One state runs through all categories and brands in table order, so the catalogue depends
    // only on the seed and the table. Each brand gets four models, distinct within the brand; a
    // repeated model is drawn again from the advanced state.
    std::uint64_t state = Mix(seed ^ 0xca7a109eull);
    for (const CategorySeed& s : CategorySeeds()) {
        Category c{s.name, s.low, s.high, s.weight, {}, {}};
        for (const char* brand : s.brands) {
            c.brands.emplace_back(brand);
            std::vector<std::string> models;
            const int perBrand = 4;
            for (int k = 0; k < perBrand; ++k) {
                std::string model;
                do {
                    state = Mix(state);
                    model = ExpandPattern(s.patterns[state % s.patterns.size()], state);
                } while (std::find(models.begin(), models.end(), model) != models.end());
                models.push_back(model);
            }
            c.models.push_back(std::move(models));
        }
        m_totalWeight += c.weight;
        m_categories.push_back(std::move(c));
    }
    // Builds the escaped text twice, index 0 in UTF-8 and index 1 in GBK, so records copy ready
    // bytes instead of converting each sale.
    for (int e = 0; e < 2; ++e) {
        auto text = [e](const std::string& s) { return e == 0 ? XmlEscape(s) : Utf8ToGbk(XmlEscape(s)); };
        for (const Category& c : m_categories) {
            m_categoryText[e].push_back(text(c.name));
            std::vector<std::string> brands;
            std::vector<std::vector<std::string>> models;
            for (std::size_t b = 0; b < c.brands.size(); ++b) {
                brands.push_back(text(c.brands[b]));
                std::vector<std::string> forBrand;
                for (const std::string& m : c.models[b])
                    forBrand.push_back(text(m));
                models.push_back(std::move(forBrand));
            }
            m_brandText[e].push_back(std::move(brands));
            m_modelText[e].push_back(std::move(models));
        }
    }
}

const std::string& Catalogue::categoryText(int category, XmlEncoding enc) const
{
    // Every encoding other than Utf8 reads the GBK table, and so do the brand and model lookups
    // below; Gb2312Label differs only in its declaration.
    return m_categoryText[enc != XmlEncoding::Utf8][category];
}

const std::string& Catalogue::brandText(int category, int brand, XmlEncoding enc) const
{
    return m_brandText[enc != XmlEncoding::Utf8][category][brand];
}

const std::string& Catalogue::modelText(int category, int brand, int model, XmlEncoding enc) const
{
    return m_modelText[enc != XmlEncoding::Utf8][category][brand][model];
}

StoreSales::StoreSales(std::shared_ptr<const Catalogue> catalogue, const DataOptions& options,
                       const std::string& store)
    : m_catalogue(std::move(catalogue)), m_options(options), m_storeSeed(Mix(options.seed ^ HashText(store))),
      m_count(std::max<std::int64_t>(0, options.salesPerStore)),
      m_idBase(1000000 + static_cast<std::int64_t>(m_storeSeed % 89 + 1) * 1000000)
{
    // Keeping at least one day also keeps firstIndexReturnedAfter from dividing by zero.
    if (m_options.days < 1)
        m_options.days = 1;
}

Sale StoreSales::at(std::int64_t index) const
{
    Sale s;
    s.index = index;
    s.id = m_idBase + index;
    std::uint64_t h = Mix(m_storeSeed ^ Mix(static_cast<std::uint64_t>(index)));
    const auto& categories = m_catalogue->categories();
    // Walks the weights: with the table's total of 100, pick 45 passes 彩电 (20) and 冰箱 (18) and
    // lands on 空调 with 7 left.
    int pick = static_cast<int>(h % static_cast<std::uint64_t>(m_catalogue->totalWeight()));
    for (s.category = 0; pick >= categories[s.category].weight; ++s.category)
        pick -= categories[s.category].weight;
    const auto& category = categories[s.category];
    h = Mix(h);
    s.brand = static_cast<int>(h % category.brands.size());
    h = Mix(h);
    s.model = static_cast<int>(h % category.models[s.brand].size());
    h = Mix(h);
    // Only trade-in categories can be system 2, for about 45 of each 100 of their sales.
    s.ownSys = CategorySeeds()[s.category].tradeIn && h % 100 < 45 ? 2 : 1;

    h = Mix(h);
    // Whole yuan from lowPrice up to one below highPrice. The shape then turns the value into a
    // shop price: 2345 becomes "2399", "2348.00", "2345.5", "2345.8" or "2388.88".
    long long yuan = category.lowPrice + static_cast<long long>(h % (category.highPrice - category.lowPrice));
    h = Mix(h);
    int shape = static_cast<int>(h % 100);
    char buffer[32];
    if (shape < 40)
        std::snprintf(buffer, sizeof buffer, "%lld", yuan / 100 * 100 + 99);
    else if (shape < 55)
        std::snprintf(buffer, sizeof buffer, "%lld.00", yuan / 10 * 10 + 8);
    else if (shape < 80)
        std::snprintf(buffer, sizeof buffer, "%lld.5", yuan);
    else if (shape < 92)
        std::snprintf(buffer, sizeof buffer, "%lld.8", yuan);
    else
        std::snprintf(buffer, sizeof buffer, "%lld.88", yuan / 100 * 100 + 88);
    s.price = buffer;

    // Sales spread evenly over the days in index order, so a later index never has an earlier day.
    // With 1000 sales over 30 days, index 500 falls on day 15.
    long long day = index * m_options.days / std::max<std::int64_t>(1, m_count);
    h = Mix(h);
    // Sale times of day run from 08:30:00 to 20:59:59.
    s.sellTime = m_options.startTime + day * 86400 + 8 * 3600 + 1800 + static_cast<long long>(h % 45000);

    // Returns draw from their own branch of the chain; about returnPerMille of each 1000 sales are
    // returned.
    h = Mix(h ^ 0x7e7u);
    s.returned = static_cast<int>(h % 1000) < m_options.returnPerMille;
    if (s.returned) {
        h = Mix(h);
        // A return falls 1 to 15 days after its sale's day, between 09:00:00 and 19:59:59.
        long long returnDay = day + 1 + static_cast<long long>(h % 15);
        h = Mix(h);
        s.returnTime = m_options.startTime + returnDay * 86400 + 9 * 3600 + static_cast<long long>(h % 39600);
    }
    return s;
}

std::int64_t StoreSales::firstIndexAfterId(std::int64_t id) const
{
    // An id is m_idBase plus the index, so the first sale with a larger id is one index further
    // on. An id below the store's range gives 0, and one past its end gives m_count.
    std::int64_t index = id - m_idBase + 1;
    return std::clamp<std::int64_t>(index, 0, m_count);
}

std::int64_t StoreSales::firstIndexReturnedAfter(long long time) const
{
    // A return lies at most 16 days after its sale's day; earlier sales cannot qualify.
    long long seconds = time - m_options.startTime;
    long long day = (seconds >= 0 ? seconds / 86400 : -1) - 17;
    if (day <= 0)
        return 0;
    // The rounded-up division gives the first index whose day is at least day: with 1000 sales
    // over 30 days, day 23 gives index 767.
    std::int64_t index = (day * m_count + m_options.days - 1) / m_options.days;
    return std::min<std::int64_t>(index, m_count);
}

std::string XmlDeclaration(XmlEncoding enc)
{
    // Gb2312Label only labels the document GB2312; its records carry the same GBK bytes as Gbk.
    if (enc == XmlEncoding::Gb2312Label)
        return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n";
    return enc == XmlEncoding::Gbk ? "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
                                   : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

namespace {

// next stops adding records once a batch reaches this size. The batch ends after the record that
// crosses it, so it can be a little larger, or far larger with HugeText.
constexpr std::size_t BatchBytes = 64 * 1024;
// What a database of the platform gives for a date that was never set.
constexpr const char* NoDate = "0000-00-00 00:00:00";

// The text a spoilt record carries in place of (HugeText, Utf8Text) or after (the others) one sound
// field; empty for the damages that spoil no text.
std::string SpoiltText(XmlDamage damage)
{
    switch (damage) {
    case XmlDamage::ControlChar:
        return "\x01";
    case XmlDamage::ControlCharRef:
        return "&#1;";
    case XmlDamage::BadBytes:
        return "\x81\x20";
    case XmlDamage::Utf8Text:
        return "格兰仕";
    case XmlDamage::HugeText: {
        // The piece is repeated until the text reaches 11 MiB, so it ends with the first whole
        // piece past that size.
        std::string text;
        const std::string piece = "KFR-35GW/BP2DN1Y-";
        while (text.size() < 11u * 1024 * 1024)
            text += piece;
        return text;
    }
    case XmlDamage::None:
    case XmlDamage::WrongRoot:
    case XmlDamage::RootAttribute:
    case XmlDamage::MissingField:
    case XmlDamage::BadDate:
    case XmlDamage::BadRecord:
        break;
    }
    return {};
}

bool ReplacesField(XmlDamage damage)
{
    return damage == XmlDamage::Utf8Text || damage == XmlDamage::HugeText;
}

void AppendSaleRecord(std::string& out, const Sale& s, const Catalogue& cat, XmlEncoding enc,
                      XmlDamage damage)
{
    // Fields are written in a fixed order, and the damage decides where the spoilt text goes.
    // Utf8Text replaces the brand with UTF-8 bytes whatever the encoding. BadBytes follows the
    // brand, HugeText replaces the model, and both control-character damages follow the model.
    // BadDate writes words instead of a date, BadRecord writes the never-set date, and
    // MissingField leaves sellDate out.
    const std::string spoilt = SpoiltText(damage);
    out += "<sellInfo><ownSys>";
    // ownSys is only ever 1 or 2 here, so a single digit character holds it.
    out += static_cast<char>('0' + s.ownSys);
    out += "</ownSys><id>";
    out += std::to_string(s.id);
    out += "</id><pdName>";
    out += cat.categoryText(s.category, enc);
    out += "</pdName><brandName>";
    // A brand typed in another encoding, or bytes of none, come from the platform's brand list.
    if (damage != XmlDamage::Utf8Text)
        out += cat.brandText(s.category, s.brand, enc);
    if (damage == XmlDamage::Utf8Text || damage == XmlDamage::BadBytes)
        out += spoilt;
    out += "</brandName><mdName>";
    if (damage != XmlDamage::HugeText)
        out += cat.modelText(s.category, s.brand, s.model, enc);
    if (damage == XmlDamage::HugeText || damage == XmlDamage::ControlChar ||
        damage == XmlDamage::ControlCharRef)
        out += spoilt;
    out += "</mdName>";
    if (damage == XmlDamage::BadDate) {
        out += "<sellDate>";
        // The words are converted to GBK for the non-UTF-8 answers, like the rest of the text.
        out += enc != XmlEncoding::Utf8 ? Utf8ToGbk("上月底") : std::string("上月底");
        out += "</sellDate>";
    } else if (damage == XmlDamage::BadRecord) {
        out += "<sellDate>";
        out += NoDate;
        out += "</sellDate>";
    } else if (damage != XmlDamage::MissingField) {
        out += "<sellDate>";
        out += FormatWallTime(s.sellTime);
        out += "</sellDate>";
    }
    out += "<sellPrice>";
    out += s.price;
    out += "</sellPrice></sellInfo>\n";
}

void AppendReturnRecord(std::string& out, int ownSys, std::int64_t id, long long time, XmlEncoding enc,
                        XmlDamage damage)
{
    // Every text damage falls inside returnDate: after the time, or in its place for Utf8Text and
    // HugeText. The date damages work as in AppendSaleRecord.
    out += "<returnInfo><ownSys>";
    out += static_cast<char>('0' + ownSys);
    out += "</ownSys><id>";
    out += std::to_string(id);
    out += "</id>";
    if (damage == XmlDamage::BadDate) {
        out += "<returnDate>";
        out += enc != XmlEncoding::Utf8 ? Utf8ToGbk("上月底") : std::string("上月底");
        out += "</returnDate>";
    } else if (damage == XmlDamage::BadRecord) {
        out += "<returnDate>";
        out += NoDate;
        out += "</returnDate>";
    } else if (damage != XmlDamage::MissingField) {
        out += "<returnDate>";
        if (!ReplacesField(damage))
            out += FormatWallTime(time);
        out += SpoiltText(damage);
        out += "</returnDate>";
    }
    out += "</returnInfo>\n";
}

// Shared frame of both lists: declaration, root, records in batches, end of root. The root stays
// an empty element when no record qualifies.
class ListWriter : public XmlListWriter
{
public:
    ListWriter(std::shared_ptr<const StoreSales> sales, XmlEncoding enc, XmlDamage damage, std::string root,
               std::int64_t start)
        : m_sales(std::move(sales)), m_enc(enc), m_damage(damage), m_root(std::move(root)), m_index(start)
    {
    }

    bool next(std::string& out) override
    {
        // Each call appends up to one batch to out and returns true while more follows. The call
        // that returns false has still appended the last part, either the closing tag or the whole
        // empty root. After that, every call returns false and adds nothing.
        if (m_state == State::Done)
            return false;
        if (m_state == State::Head) {
            out += XmlDeclaration(m_enc);
            // WrongRoot renames the root to data, and the closing tag follows the name actually
            // opened.
            std::string name = m_damage == XmlDamage::WrongRoot ? std::string("data") : m_root;
            std::string open = "<" + name;
            if (m_damage == XmlDamage::RootAttribute)
                open += " xmlns=\"http://www.zunf.com/qzv/" + m_root + "\"";
            m_closing = "</" + name + ">\n";
            // The spoilt sale is chosen from the whole store, not from the query, so an answer
            // that starts after it has no spoilt record.
            if (SpoilsMiddleRecord(m_damage))
                m_badIndex = middleListed();
            if (!seekMatch()) {
                out += open + "/>\n";
                m_state = State::Done;
                return false;
            }
            out += open + ">\n";
            m_state = State::Body;
        }
        // out.size() also counts whatever the caller left in out.
        while (out.size() < BatchBytes) {
            if (!seekMatch()) {
                out += m_closing;
                m_state = State::Done;
                return false;
            }
            ++m_written;
            XmlDamage recordDamage = XmlDamage::None;
            // MissingField and BadDate spoil the second record written in this answer, whatever
            // its index.
            if (m_written == 2 && (m_damage == XmlDamage::MissingField || m_damage == XmlDamage::BadDate))
                recordDamage = m_damage;
            else if (SpoilsMiddleRecord(m_damage) && m_current.index == m_badIndex)
                recordDamage = m_damage;
            appendRecord(out, m_current, recordDamage);
            ++m_index;
        }
        return true;
    }

protected:
    // Whether the sale is in the store's whole list, whatever the request's limits.
    virtual bool listed(const Sale& s) const = 0;
    // Whether the sale is in this answer.
    virtual bool matches(const Sale& s) const = 0;
    virtual void appendRecord(std::string& out, const Sale& s, XmlDamage damage) const = 0;

    // The index of the first listed sale from the middle of the store's sales on; -1 when none.
    std::int64_t middleListed() const
    {
        // Computes sales from the middle on until one is listed; for returns this steps over the
        // sales that were not returned.
        for (std::int64_t i = m_sales->count() / 2; i < m_sales->count(); ++i)
            if (listed(m_sales->at(i)))
                return i;
        return -1;
    }

    // Moves to the next qualifying sale at or after m_index and keeps it in m_current.
    bool seekMatch()
    {
        // The kept sale is reused when it is already the one at m_index, which happens only after
        // a match. The sale that the head found is therefore not computed again by the body loop
        // or by the next batch.
        for (; m_index < m_sales->count(); ++m_index) {
            if (m_haveCurrent && m_current.index == m_index)
                return true;
            m_current = m_sales->at(m_index);
            m_haveCurrent = true;
            if (matches(m_current))
                return true;
        }
        return false;
    }

    enum class State
    {
        Head,
        Body,
        Done
    };
    std::shared_ptr<const StoreSales> m_sales;
    XmlEncoding m_enc;
    XmlDamage m_damage;
    std::string m_root, m_closing;
    // The next index to examine; m_written counts the records of this answer, and m_badIndex is -1
    // when no record is to be spoilt.
    std::int64_t m_index;
    std::int64_t m_written = 0;
    std::int64_t m_badIndex = -1;
    Sale m_current;
    bool m_haveCurrent = false;
    State m_state = State::Head;
};

class SalesListWriter : public ListWriter
{
public:
    // Starts at the lower of the two systems' first candidates, since sales of both systems are
    // interleaved by index; a system without a limit starts at 0.
    SalesListWriter(std::shared_ptr<const StoreSales> sales, SalesQuery query, XmlEncoding enc,
                    XmlDamage damage)
        : ListWriter(sales, enc, damage, "sell",
                     std::min(query.jdxxAfterId ? sales->firstIndexAfterId(*query.jdxxAfterId) : 0,
                              query.yjhxAfterId ? sales->firstIndexAfterId(*query.yjhxAfterId) : 0)),
          m_query(query)
    {
    }

protected:
    bool listed(const Sale&) const override { return true; }
    bool matches(const Sale& s) const override
    {
        // Each sale is judged by its own system's limit. No limit lets every sale of that system
        // through, and an id equal to the limit is left out.
        const auto& limit = s.ownSys == 1 ? m_query.jdxxAfterId : m_query.yjhxAfterId;
        return !limit || s.id > *limit;
    }
    void appendRecord(std::string& out, const Sale& s, XmlDamage damage) const override
    {
        AppendSaleRecord(out, s, m_sales->catalogue(), m_enc, damage);
    }

private:
    SalesQuery m_query;
};

class ReturnsListWriter : public ListWriter
{
public:
    // Starts, like the sales list, at the lower of the two systems' earliest possible returned
    // sales.
    ReturnsListWriter(std::shared_ptr<const StoreSales> sales, ReturnsQuery query, XmlEncoding enc,
                      XmlDamage damage)
        : ListWriter(sales, enc, damage, "return",
                     std::min(query.jdxxAfter ? sales->firstIndexReturnedAfter(*query.jdxxAfter) : 0,
                              query.yjhxAfter ? sales->firstIndexReturnedAfter(*query.yjhxAfter) : 0)),
          m_query(query)
    {
    }

protected:
    bool listed(const Sale& s) const override { return s.returned; }
    bool matches(const Sale& s) const override
    {
        if (!s.returned)
            return false;
        const auto& limit = s.ownSys == 1 ? m_query.jdxxAfter : m_query.yjhxAfter;
        // A return dated exactly at the limit is left out.
        return !limit || s.returnTime > *limit;
    }
    void appendRecord(std::string& out, const Sale& s, XmlDamage damage) const override
    {
        AppendReturnRecord(out, s.ownSys, s.id, s.returnTime, m_enc, damage);
    }

private:
    ReturnsQuery m_query;
};

class OversizedWriter : public XmlListWriter
{
public:
    // Repeats the store's sales until about `bytes` of records are written, with no query and no
    // damage. The last batch can pass the target by less than one record.
    OversizedWriter(std::shared_ptr<const StoreSales> sales, std::uint64_t bytes, XmlEncoding enc,
                    std::string root)
        : m_sales(std::move(sales)), m_bytes(bytes), m_enc(enc), m_root(std::move(root))
    {
    }

    bool next(std::string& out) override
    {
        if (m_done)
            return false;
        // The declaration and root are written on the first call and do not count towards bytes.
        if (m_written == 0)
            out += XmlDeclaration(m_enc) + "<" + m_root + ">\n";
        std::size_t before = out.size();
        while (out.size() - before < BatchBytes && m_written + (out.size() - before) < m_bytes) {
            // Each lap over the sales raises the ids by the sale count, so the ids keep rising:
            // with 1000 sales, record 2500 is sale 500 with its id raised by 2000. A store with no
            // sales repeats the sale computed for index 0.
            std::int64_t count = std::max<std::int64_t>(1, m_sales->count());
            Sale s = m_sales->at(m_n % count);
            s.id += (m_n / count) * count;
            if (m_root == "return")
                AppendReturnRecord(out, s.ownSys, s.id, s.sellTime + 86400, m_enc, XmlDamage::None);
            else
                AppendSaleRecord(out, s, m_sales->catalogue(), m_enc, XmlDamage::None);
            ++m_n;
        }
        m_written += out.size() - before;
        if (m_written >= m_bytes) {
            out += "</" + m_root + ">\n";
            m_done = true;
            return false;
        }
        return true;
    }

private:
    std::shared_ptr<const StoreSales> m_sales;
    std::uint64_t m_bytes;
    XmlEncoding m_enc;
    std::string m_root;
    std::uint64_t m_written = 0;
    std::int64_t m_n = 0;
    bool m_done = false;
};

} // namespace

bool SpoilsMiddleRecord(XmlDamage damage)
{
    switch (damage) {
    case XmlDamage::BadRecord:
    case XmlDamage::ControlChar:
    case XmlDamage::ControlCharRef:
    case XmlDamage::BadBytes:
    case XmlDamage::Utf8Text:
    case XmlDamage::HugeText:
        return true;
    case XmlDamage::None:
    case XmlDamage::WrongRoot:
    case XmlDamage::RootAttribute:
    case XmlDamage::MissingField:
    case XmlDamage::BadDate:
        return false;
    }
    return false;
}

std::unique_ptr<XmlListWriter> MakeSalesWriter(std::shared_ptr<const StoreSales> sales, SalesQuery query,
                                               XmlEncoding enc, XmlDamage damage)
{
    // The writer holds the shared StoreSales, so the sales outlive the caller's pointer for as
    // long as the writer streams.
    return std::make_unique<SalesListWriter>(std::move(sales), query, enc, damage);
}

std::unique_ptr<XmlListWriter> MakeReturnsWriter(std::shared_ptr<const StoreSales> sales, ReturnsQuery query,
                                                 XmlEncoding enc, XmlDamage damage)
{
    return std::make_unique<ReturnsListWriter>(std::move(sales), query, enc, damage);
}

std::unique_ptr<XmlListWriter> MakeOversizedSalesWriter(std::shared_ptr<const StoreSales> sales,
                                                        std::uint64_t bytes, XmlEncoding enc,
                                                        const std::string& root)
{
    return std::make_unique<OversizedWriter>(std::move(sales), bytes, enc, root);
}

} // namespace pellor::sim
