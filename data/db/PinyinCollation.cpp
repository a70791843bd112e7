#include "data/db/PinyinCollation.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <sqlite3.h>
#include <unicode/ucol.h>

namespace pellor {

namespace {

struct CollatorCloser
{
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// CLDR's pinyin order reads each character as most words read it. A few characters are read
// otherwise in brand, place and family names; they are placed under that reading, where GB2312 (the
// order a Chinese Windows sorts by) places them:
//  - 长 cháng, not zhǎng (长虹, 长城, 长岭), after 常; the traditional 長 beside it;
//  - 厦 xià, not shà (厦门, 厦华), between 下 and 夏; the traditional 廈 beside it;
//  - 曾 zēng, not céng (the family name), between 憎 and 赠.
// 重庆 needs no rule: the pinyin order has it as chóng qìng already, and 重 alone stays zhòng as in
// GB2312.
constexpr char16_t NameReadings[] = u"&常<长<長&下<厦<廈&憎<曾";

Collator BuildChineseCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    // CLDR's default collation for "zh" is pinyin.
    Collator pinyin(ucol_open("zh", &status));
    if (U_FAILURE(status) || !pinyin)
        throw std::runtime_error(std::string("cannot open the Chinese collation of ICU: ") +
                                 u_errorName(status));
    int32_t length = 0;
    const UChar* rules = ucol_getRules(pinyin.get(), &length);
    std::u16string tailored(reinterpret_cast<const char16_t*>(rules), static_cast<std::size_t>(length));
    tailored += NameReadings;
    UParseError where{};
    Collator collator(ucol_openRules(reinterpret_cast<const UChar*>(tailored.data()),
                                     static_cast<int32_t>(tailored.size()), UCOL_DEFAULT,
                                     UCOL_DEFAULT_STRENGTH, &where, &status));
    if (U_FAILURE(status) || !collator)
        throw std::runtime_error(std::string("cannot build the Chinese collation of ICU from its rules: ") +
                                 u_errorName(status) + " at offset " + std::to_string(where.offset));
    // ICU's Chinese order puts Han before Latin; a Chinese Windows, and the users used to it, sort
    // "TCL" before "格力".
    const int32_t rootOrder[] = {UCOL_REORDER_CODE_NONE};
    ucol_setReorderCodes(collator.get(), rootOrder, 1, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("cannot set the order of scripts of ICU: ") +
                                 u_errorName(status));
    return collator;
}

// Building a collator from rules takes a while (a tenth of a second and more), so the process builds
// it once and every connection and thread gets a copy of its own.
Collator OpenChineseCollator()
{
    static const Collator built = BuildChineseCollator();
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_clone(built.get(), &status));
    if (U_FAILURE(status) || !collator)
        throw std::runtime_error(std::string("cannot copy the Chinese collation of ICU: ") +
                                 u_errorName(status));
    return collator;
}

int Compare(UCollator* collator, const char* a, int aLength, const char* b, int bLength)
{
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = ucol_strcollUTF8(collator, a, aLength, b, bLength, &status);
    if (U_SUCCESS(status) && order != UCOL_EQUAL)
        return order == UCOL_LESS ? -1 : 1;
    // Equal to the collator (or not UTF-8 at all): the bytes decide.
    const int common = std::memcmp(a, b, static_cast<std::size_t>(aLength < bLength ? aLength : bLength));
    if (common != 0)
        return common;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// A connection's collator, made at its first comparison: most connections never compare by pinyin
// (a page of the statistics, a synchronisation), and the first collator of the process is slow to
// make. A connection is used by one thread at a time, so the collator needs no lock of its own.
struct ConnectionCollator
{
    Collator collator;
    bool failed = false;
};

int CollationCallback(void* context, int aLength, const void* a, int bLength, const void* b)
{
    auto* own = static_cast<ConnectionCollator*>(context);
    if (!own->collator && !own->failed) {
        try {
            own->collator = OpenChineseCollator();
        } catch (const std::runtime_error&) {
            // Without ICU's data the order is by bytes; ComparePinyin reports the fault.
            own->failed = true;
        }
    }
    if (!own->collator) {
        const int common = std::memcmp(a, b, static_cast<std::size_t>(aLength < bLength ? aLength : bLength));
        return common != 0 ? common : (aLength < bLength ? -1 : (aLength > bLength ? 1 : 0));
    }
    return Compare(own->collator.get(), static_cast<const char*>(a), aLength, static_cast<const char*>(b),
                   bLength);
}

void CloseCallback(void* context)
{
    delete static_cast<ConnectionCollator*>(context);
}

} // namespace

void RegisterPinyinCollation(sqlite3* db)
{
    auto own = std::make_unique<ConnectionCollator>();
    const int rc = sqlite3_create_collation_v2(db, PinyinCollationName, SQLITE_UTF8, own.get(),
                                               CollationCallback, CloseCallback);
    if (rc != SQLITE_OK)
        throw std::runtime_error(std::string("cannot register the pinyin collation: ") + sqlite3_errstr(rc));
    // SQLite owns it now and deletes it with the connection.
    own.release();
}

int ComparePinyin(const char* a, int aLength, const char* b, int bLength)
{
    static thread_local Collator collator = OpenChineseCollator();
    return Compare(collator.get(), a, aLength, b, bLength);
}

} // namespace pellor
