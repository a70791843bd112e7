#include "data/db/PinyinRules.h"

#include <stdexcept>
#include <string>

namespace pellor {

namespace {

// CLDR's pinyin order reads each character as most words read it. A few characters are read
// otherwise in brand, place and family names; they are placed under that reading, where GB2312 (the
// order a Chinese Windows sorts by) places them:
//  - 长 cháng, not zhǎng (长虹, 长城, 长岭), after 常; the traditional 長 beside it;
//  - 厦 xià, not shà (厦门, 厦华), between 下 and 夏; the traditional 廈 beside it;
//  - 曾 zēng, not céng (the family name), between 憎 and 赠.
// 重庆 needs no rule: the pinyin order has it as chóng qìng already, and 重 alone stays zhòng as in
// GB2312.
constexpr char16_t NameReadings[] = u"&常<长<長&下<厦<廈&憎<曾";

} // namespace

Collator BuildChineseCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    // CLDR's default collation for "zh" is pinyin.
    Collator pinyin(ucol_open("zh", &status));
    if (U_FAILURE(status) || !pinyin)
        throw CollationError(std::string("cannot open the Chinese collation of ICU: ") + u_errorName(status));
    int32_t length = 0;
    const UChar* rules = ucol_getRules(pinyin.get(), &length);
    std::u16string tailored(reinterpret_cast<const char16_t*>(rules), static_cast<std::size_t>(length));
    tailored += NameReadings;
    UParseError where{};
    Collator collator(ucol_openRules(reinterpret_cast<const UChar*>(tailored.data()),
                                     static_cast<int32_t>(tailored.size()), UCOL_DEFAULT,
                                     UCOL_DEFAULT_STRENGTH, &where, &status));
    if (U_FAILURE(status) || !collator)
        throw CollationError(std::string("cannot build the Chinese collation of ICU from its rules: ") +
                             u_errorName(status) + " at offset " + std::to_string(where.offset));
    // ICU's Chinese order puts Han before Latin; a Chinese Windows, and the users used to it, sort
    // "TCL" before "格力".
    const int32_t rootOrder[] = {UCOL_REORDER_CODE_NONE};
    ucol_setReorderCodes(collator.get(), rootOrder, 1, &status);
    if (U_FAILURE(status))
        throw CollationError(std::string("cannot set the order of scripts of ICU: ") + u_errorName(status));
    return collator;
}

} // namespace pellor
