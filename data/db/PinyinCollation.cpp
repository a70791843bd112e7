#include "data/db/PinyinCollation.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/uversion.h>

#include "data/db/PinyinRules.h"

namespace pellor {

namespace {

#include "PinyinCollationImage.inc"

// The collator from the image made at build time, when this process runs the ICU that made it;
// otherwise built from its rules. Its base, ICU's root collator, has to outlive it.
Collator LoadChineseCollator()
{
    UVersionInfo version;
    u_getVersion(version);
    char versionText[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, versionText);
    if (std::strcmp(versionText, PinyinImageIcuVersion) == 0) {
        UErrorCode status = U_ZERO_ERROR;
        static const Collator Root(ucol_open("", &status));
        if (U_SUCCESS(status) && Root) {
            Collator collator(
                ucol_openBinary(PinyinImage, static_cast<int32_t>(sizeof PinyinImage), Root.get(), &status));
            if (U_SUCCESS(status) && collator)
                return collator;
        }
    }
    return BuildChineseCollator();
}

// The process makes the collator once and every connection and thread gets a copy of its own.
Collator OpenChineseCollator()
{
    static const Collator Built = LoadChineseCollator();
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_clone(Built.get(), &status));
    if (U_FAILURE(status) || !collator)
        throw CollationError(std::string("cannot copy the Chinese collation of ICU: ") + u_errorName(status));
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
        } catch (const CollationError&) {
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
