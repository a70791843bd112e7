#pragma once

#include <memory>
#include <stdexcept>

#include <unicode/ucol.h>

namespace pellor {

// ICU cannot give the Chinese collator here: its data is missing or its rules are refused.
struct CollationError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct CollatorCloser
{
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// ICU's Chinese pinyin collator with the readings of names (长虹, 厦门, 曾) and Latin before Han,
// built from its rules: a tenth of a second and more. Throws CollationError without ICU's
// Chinese collation data.
Collator BuildChineseCollator();

} // namespace pellor
