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

Collator OpenChineseCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    // CLDR's default collation for "zh" is pinyin.
    Collator collator(ucol_open("zh", &status));
    if (U_FAILURE(status) || !collator)
        throw std::runtime_error(std::string("cannot open the Chinese collation of ICU: ") +
                                 u_errorName(status));
    // ICU's Chinese order puts Han before Latin; a Chinese Windows, and the users used to it, sort
    // "TCL" before "格力".
    const int32_t rootOrder[] = {UCOL_REORDER_CODE_NONE};
    ucol_setReorderCodes(collator.get(), rootOrder, 1, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("cannot set the order of scripts of ICU: ") +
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

int CollationCallback(void* context, int aLength, const void* a, int bLength, const void* b)
{
    return Compare(static_cast<UCollator*>(context), static_cast<const char*>(a), aLength,
                   static_cast<const char*>(b), bLength);
}

void CloseCallback(void* context)
{
    ucol_close(static_cast<UCollator*>(context));
}

} // namespace

void RegisterPinyinCollation(sqlite3* db)
{
    Collator collator = OpenChineseCollator();
    const int rc = sqlite3_create_collation_v2(db, PinyinCollationName, SQLITE_UTF8, collator.get(),
                                               CollationCallback, CloseCallback);
    if (rc != SQLITE_OK)
        throw std::runtime_error(std::string("cannot register the pinyin collation: ") + sqlite3_errstr(rc));
    // SQLite owns it now and closes it with the connection.
    collator.release();
}

int ComparePinyin(const char* a, int aLength, const char* b, int bLength)
{
    static thread_local Collator collator = OpenChineseCollator();
    return Compare(collator.get(), a, aLength, b, bLength);
}

} // namespace pellor
