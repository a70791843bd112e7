#pragma once

#include <memory>

#include <unicode/ucol.h>

namespace pellor {

struct CollatorCloser
{
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// ICU's Chinese pinyin collator with the readings of names (长虹, 厦门, 曾) and Latin before Han,
// built from its rules: a tenth of a second and more. Throws std::runtime_error without ICU's
// Chinese collation data.
Collator BuildChineseCollator();

} // namespace pellor
