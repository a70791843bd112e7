#pragma once

struct sqlite3;

namespace pellor {

// The collation the reports and the statistics order Chinese text by: "pinyin", the order a
// Chinese reader expects (冰箱, 彩电, 电脑, 空调, 手机, 洗衣机), not the order of UTF-8 bytes. Names
// are filed under their reading in the name (长虹 under C, 厦门 under X, the family name 曾 under Z).
inline constexpr const char* PinyinCollationName = "pinyin";

// Registers the collation on a connection (ICU's Chinese collator with those readings, a copy per
// connection made at its first comparison, since a connection is used by one thread at a time).
// Texts the collator finds equal are ordered by their bytes, so that distinct texts never tie and
// "group by" and "order by" agree. Without ICU's Chinese collation data the order is by bytes;
// ComparePinyin throws std::runtime_error then.
void RegisterPinyinCollation(sqlite3* db);

// Compares two UTF-8 texts as the collation does: negative, zero or positive.
int ComparePinyin(const char* a, int aLength, const char* b, int bLength);

} // namespace pellor
