#include "data/db/PinyinCollation.h"

#include <cstring>

#include <gtest/gtest.h>

#include "data/db/SalesDatabase.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

// A brand, place or family name is filed under the reading it has in the name, where a bookkeeper
// looks for it and where the GB2312 order of a Chinese Windows puts it, even when the character is
// read otherwise in most words: 长虹 and 长城 under C, 厦门 and 厦华 under X, the family name 曾 under
// Z, 重庆 under C. Each pair is `before` and `after`, both through ComparePinyin and through the
// collation of a connection to a real database file.
TEST(PinyinCollation, NamesAreFiledUnderTheirReadingInTheName)
{
    struct Case
    {
        const char *before, *after;
    } cases[] = {
        {"彩电", "长虹"},   // cai, chang
        {"长虹", "海尔"},   // chang, hai
        {"彩电", "长城"},   // cai, chang
        {"长城", "冬天"},   // chang, dong
        {"长城", "长虹"},   // chang cheng, chang hong
        {"常", "长"},       // both cháng, in GB2312's order
        {"长虹", "厂"},     // cháng, chǎng
        {"长虹", "创维"},   // chang, chuang
        {"长城", "张"},     // chang, zhang
        {"彩電", "長虹"},   // the traditional forms alike
        {"長虹", "海爾"},   // chang, hai
        {"西门子", "厦门"}, // xi, xia
        {"下", "厦门"},     // both xià, in GB2312's order
        {"厦门", "夏普"},   // xià mén, xià pǔ
        {"厦华", "小天鹅"}, // xia, xiao
        {"西門子", "廈門"}, // xi, xia
        {"大", "曾"},       // da, zeng
        {"增", "曾"},       // both zēng, in GB2312's order
        {"曾", "赠"},       // zēng, zèng
        {"曾", "张"},       // zeng, zhang
        {"长虹", "重庆"},   // chang, chong
        {"冲", "重庆"},     // chōng, chóng
        {"重庆", "宠物"},   // chóng, chǒng
        {"重庆", "大"},     // chong, da
        {"中", "重量"},     // 重 alone stays zhòng
        {"TCL", "长虹"},    // Latin before Han, as a Chinese Windows sorts
    };
    test::TempDir dir;
    Database db(dir.file("qzvdb.db"));
    Statement less = db.prepare("select ?1 < ?2 collate pinyin, ?2 < ?1 collate pinyin");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " before " + c.after);
        const int before = static_cast<int>(std::strlen(c.before));
        const int after = static_cast<int>(std::strlen(c.after));
        EXPECT_LT(ComparePinyin(c.before, before, c.after, after), 0);
        EXPECT_GT(ComparePinyin(c.after, after, c.before, before), 0);
        less.reset();
        less.bind(1, c.before).bind(2, c.after);
        ASSERT_TRUE(less.step());
        EXPECT_EQ(less.integer(0), 1) << "the connection's collation";
        EXPECT_EQ(less.integer(1), 0) << "the connection's collation";
    }
}

} // namespace
} // namespace pellor
