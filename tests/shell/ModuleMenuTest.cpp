/*
 * Checks how the shell's module menu is built. FillModuleGroup reads a config section into a
 * ModuleGroup that keeps its item slots between fills. ArrangeForUserType shows and enables items
 * and lays out the header for a user type and terminal type. WelcomeAddress and ExecClik build the
 * addresses that get opened, and the key helpers pick config keys per terminal type. The
 * ModuleMenuTest fixture writes a config.dll into a fresh AppDir for the fill and welcome tests;
 * the other tests build items by hand and read no file.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "shell/ModuleMenu.h"
#include "tests/support/TempDir.h"
#include "tests/support/SavedSession.h"

namespace pellor {
namespace {

// Builds one key=value line with the fields passed through EncodeConfigValue; a case that needs a
// value the reader cannot decode writes its line by hand instead.
std::string Entry(const std::string& key, const std::string& fields)
{
    return key + "=" + EncodeConfigValue(fields) + "\n";
}

// A config.dll beside a fresh AppDir, with a short and a long module section.
class ModuleMenuTest : public ::testing::Test
{
protected:
    // TerminalId T-77 is what the fill appends as keySeq, and TerminalType 1 selects Index1 for
    // the welcome address.
    void SetUp() override
    {
        CurrentSession().AppDir = m_dir.path();
        CurrentSession().TerminalId = "T-77";
        CurrentSession().TerminalType = "1";
    }

    void writeConfig(const std::string& extra)
    {
        // An item's fields are address;tag;mode, with tag 3 and mode 0 when left out. The extra
        // text is appended after both module sections, so a case can add a section that is
        // otherwise missing.
        std::string text =
            "[system]\nAppName=Pellor\n[config]\n" + Entry("Index1", "http://127.0.0.1:9/welcome.aspx?") +
            Entry("Index4", "http://127.0.0.1:9/welcome4.aspx?") + "[qzv_kcgl]\n" +
            Entry("head", "库存管理") + Entry("入库", "http://h/in.aspx?") + // defaults: tag 3, mode 0
            Entry("出库", "http://h/out.aspx?;1") +                          // tag 1
            Entry("外链", "http://other.example/page;2;1") +                 // desktop, as stored
            Entry("模式2", "http://h/m2.aspx?a=1&;4;2") +                    // mode 2: page area
            "[qzv_jjhs]\n" + Entry("head", "以旧换新") + Entry("登记", "http://h/reg.aspx?;3;0") + extra;
        // The fault test calls this once per case, so each case's file carries only its own extra
        // section.
        ConfigFile::create(m_dir.path() + "config.dll", text);
    }

    test::TempDir m_dir;
    test::SavedSession m_savedSession;
};

TEST_F(ModuleMenuTest, FillReadsCaptionItemsModesAndTags)
{
    writeConfig("");
    ModuleGroup group;
    FillModuleGroup(group, "qzv_kcgl");

    EXPECT_EQ(group.Caption, "库存管理");
    // The section has four entries but the group keeps eight slots; the four past the entries keep
    // their designed state, with no caption and not clickable.
    ASSERT_EQ(group.items.size(), 8u);
    struct Expected
    {
        const char* caption;
        const char* address;
        int openMode;
        int tag;
    } expected[] = {
        {"入库", "http://h/in.aspx?keySeq=T-77", 0, 3},
        {"出库", "http://h/out.aspx?keySeq=T-77", 0, 1},
        {"外链", "http://other.example/page", 1, 2},
        {"模式2", "http://h/m2.aspx?a=1&keySeq=T-77", 2, 4},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].caption);
        const ModuleItem& item = group.items[i];
        EXPECT_EQ(item.Caption, expected[i].caption);
        EXPECT_EQ(item.address, expected[i].address);
        EXPECT_EQ(item.OpenMode, expected[i].openMode);
        EXPECT_EQ(item.TerminalTag, expected[i].tag);
        EXPECT_TRUE(item.clickable);
    }
    for (std::size_t i = 4; i < 8; ++i) {
        EXPECT_EQ(group.items[i].Caption, "");
        EXPECT_FALSE(group.items[i].clickable) << "design item " << i << " opens nothing";
    }
}

TEST_F(ModuleMenuTest, ShorterSectionLeavesEarlierItemsWithEmptyCaptions)
{
    writeConfig("");
    ModuleGroup group;
    FillModuleGroup(group, "qzv_kcgl");
    // The second fill reuses the group. It writes its one item into slot 0 and clears the captions
    // of slots 1 to 3, but leaves their addresses, modes and clickable flags as the first fill set
    // them.
    FillModuleGroup(group, "qzv_jjhs");

    EXPECT_EQ(group.Caption, "以旧换新");
    ASSERT_EQ(group.items.size(), 8u);
    EXPECT_EQ(group.items[0].Caption, "登记");
    EXPECT_EQ(group.items[0].address, "http://h/reg.aspx?keySeq=T-77");
    // The items of the longer module stay in the group: captions cleared, everything else kept.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(group.items[i].Caption, "");
        EXPECT_TRUE(group.items[i].clickable);
    }
    EXPECT_EQ(group.items[2].address, "http://other.example/page");
    EXPECT_EQ(group.items[2].OpenMode, 1);
}

TEST_F(ModuleMenuTest, SectionLongerThanTheDesignAppendsItems)
{
    std::string section = "[qzv_zxts]\n" + Entry("head", "咨询投诉");
    // Eleven entries, three more than the eight design slots, so the fill has to append.
    for (int i = 0; i < 11; ++i)
        section += Entry("项" + std::to_string(i), "http://h/" + std::to_string(i) + "?");
    writeConfig(section);
    ModuleGroup group;
    FillModuleGroup(group, "qzv_zxts");
    ASSERT_EQ(group.items.size(), 11u);
    EXPECT_EQ(group.items[10].Caption, "项10");
    EXPECT_EQ(group.items[10].address, "http://h/10?keySeq=T-77");

    // Filling a one-item section afterwards keeps all eleven slots; slot 10 only loses its
    // caption.
    FillModuleGroup(group, "qzv_jjhs"); // never shrinks
    EXPECT_EQ(group.items.size(), 11u);
    EXPECT_EQ(group.items[10].Caption, "");
}

TEST_F(ModuleMenuTest, FaultyEntriesStopTheFillAtThatItem)
{
    struct Case
    {
        const char* name;
        std::string section;       // replaces [qzv_zfbt]
        std::size_t filled;        // items that got their new values before the fault
        const char* faultyCaption; // caption of the item at the fault ("" when the section itself fails)
    } cases[] = {
        {"missing section", "", 0, ""},
        {"section without keys", "[qzv_zfbt]\n", 0, ""},
        {"header without fields", "[qzv_zfbt]\nhead=\n", 0, ""},
        {"open mode not a number",
         "[qzv_zfbt]\n" + Entry("head", "补贴") + Entry("a", "http://a?") + Entry("b", "http://b?;3;x"), 1,
         "b"},
        {"tag not a number", "[qzv_zfbt]\n" + Entry("head", "补贴") + Entry("a", "http://a?;abc"), 0, "a"},
        {"item value not base64", "[qzv_zfbt]\n" + Entry("head", "补贴") + "a=%%%\n", 0, "a"},
        {"item without fields", "[qzv_zfbt]\n" + Entry("head", "补贴") + Entry("a", "http://a?") + "b=\n", 1,
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.section);
        ModuleGroup group;
        // The kcgl fill first gives slot 3 a known address, so the check below can show that the
        // failing fill left it alone apart from clearing its caption.
        FillModuleGroup(group, "qzv_kcgl");
        // The throw leaves the group half filled: items before the fault hold the new section's
        // values, and the faulty item already carries its caption.
        EXPECT_THROW(FillModuleGroup(group, "qzv_zfbt"), ConfigError);
        for (std::size_t i = 0; i < c.filled; ++i)
            EXPECT_EQ(group.items[i].address, std::string("http://") + char('a' + i) + "?keySeq=T-77");
        // In the 'open mode not a number' case, item a fills slot 0 and b fails in slot 1, so slot
        // 1 shows caption b. When the section itself fails, slot 0 only has its caption cleared.
        EXPECT_EQ(group.items[c.filled].Caption, c.faultyCaption);
        // Past the fault the old values stay, with the captions cleared by the start of the fill.
        EXPECT_EQ(group.items[3].address, "http://h/m2.aspx?a=1&keySeq=T-77");
        EXPECT_EQ(group.items[3].Caption, "");
    }
}

TEST(ParseConfigInteger, AcceptsDecimalOnly)
{
    EXPECT_EQ(ParseConfigInteger("3", "t"), 3);
    EXPECT_EQ(ParseConfigInteger("-1", "t"), -1);
    EXPECT_EQ(ParseConfigInteger("+12", "t"), 12);
    EXPECT_EQ(ParseConfigInteger("007", "t"), 7);
    // A sign and leading zeros are accepted. Empty text, a lone sign, a fraction, hex prefixes,
    // trailing characters and an eleven-digit value all throw.
    for (const char* bad : {"", "-", "1.0", "0x10", "$1A", "1 ", "3a", "99999999999"})
        EXPECT_THROW(ParseConfigInteger(bad, "tag"), ConfigError) << bad;
}

TEST(ArrangeForUserType, ItemsFollowUserAndTerminalType)
{
    struct Case
    {
        const char* userType;
        const char* terminalType;
        int tag;
        bool visible;
        bool enabled;
    } cases[] = {
        // User type 1: own terminal type shown and usable, tag 3 shown but usable only on type 3.
        {"1", "1", 1, true, true},
        {"1", "1", 3, true, false},
        {"1", "1", 2, false, false},
        {"1", "3", 3, true, true},
        {"1", "2", 0, false, false},
        {"1", "4", 4, true, true},
        // User type 2: everything stays visible; tag 3 and the own type are usable.
        {"2", "1", 1, true, true},
        {"2", "1", 3, true, true},
        {"2", "1", 2, true, false},
        {"2", "4", 4, true, true},
        {"2", "4", 1, true, false},
        // Any other user type leaves the items alone.
        {"", "1", 2, true, true},
        {"3", "1", 7, true, true},
        // "Matches" compares the tag's decimal text: "01" is never tag 1.
        {"1", "01", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("user ") + c.userType + " terminal " + c.terminalType + " tag " +
                     std::to_string(c.tag));
        ModuleGroup group;
        // A default item. The cases for other user types show that its defaults are visible and
        // enabled, and user type 2 keeps that visibility as it is.
        group.items.assign(1, ModuleItem{});
        group.items[0].TerminalTag = c.tag;
        ArrangeForUserType(group, c.userType, c.terminalType);
        EXPECT_EQ(group.items[0].Visible, c.visible);
        EXPECT_EQ(group.items[0].enabled, c.enabled);
    }
}

TEST(ArrangeForUserType, UserTwoLeavesVisibilityAsAnEarlierArrangementSetIt)
{
    ModuleGroup group;
    group.items.assign(1, ModuleItem{});
    group.items[0].TerminalTag = 2;
    // User 1 on terminal 1 hides tag 2. User 2 on terminal 2 then enables it but never shows it
    // again, so the order of arrangements matters.
    ArrangeForUserType(group, "1", "1");
    ASSERT_FALSE(group.items[0].Visible);
    ArrangeForUserType(group, "2", "2");
    EXPECT_FALSE(group.items[0].Visible);
    EXPECT_TRUE(group.items[0].enabled);
}

TEST(ArrangeForUserType, HeaderHasSevenButtonsOnlyForUserOneOnTerminalOne)
{
    struct Case
    {
        const char* userType;
        const char* terminalType;
        bool compact;
    } cases[] = {{"1", "1", true},  {"1", "2", false}, {"1", "3", false}, {"1", "4", false},
                 {"2", "1", false}, {"2", "2", false}, {"", "1", false},  {"3", "1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.userType) + "/" + c.terminalType);
        ModuleGroup group;
        HeaderArrangement header = ArrangeForUserType(group, c.userType, c.terminalType);
        EXPECT_EQ(header.showJjhs, !c.compact);
        EXPECT_EQ(header.headPicture, c.compact ? "qzv_head1.jpg" : "qzv_head2.jpg");
        // In both layouts the five x positions are 78 pixels apart; the compact set starts one
        // step earlier (163 = 241 - 78).
        const std::array<int, 5> compactX{163, 241, 319, 397, 475};
        const std::array<int, 5> fullX{241, 319, 397, 475, 553};
        EXPECT_EQ(header.x, c.compact ? compactX : fullX);
    }
}

TEST_F(ModuleMenuTest, WelcomeAddressHasTheExactShape)
{
    writeConfig("");
    // The address is the IndexN entry of [config] for TerminalType N, followed by keySeq,
    // entp_type, mod and rnd in that order; mod and rnd come straight from the arguments.
    EXPECT_EQ(WelcomeAddress(CurrentSession(), "1", "09:05:03"),
              "http://127.0.0.1:9/welcome.aspx?keySeq=T-77&entp_type=1&mod=1&rnd=09:05:03");
    CurrentSession().TerminalType = "4";
    EXPECT_EQ(WelcomeAddress(CurrentSession(), "0", "18:18:18"),
              "http://127.0.0.1:9/welcome4.aspx?keySeq=T-77&entp_type=4&mod=0&rnd=18:18:18");
    CurrentSession().TerminalType = "3"; // no Index3
    // Only Index1 and Index4 are written, so terminal type 3 has no key to read.
    EXPECT_THROW(WelcomeAddress(CurrentSession(), "0", "18:18:18"), ConfigError);
}

TEST(ModuleMenu, OriginatorDecidesSectionAndModuleNumber)
{
    for (std::size_t k = 0; k < 6; ++k) {
        // For k = 2, the section is ModuleButtons[2].Name and the module number is the text '3'.
        Originator button = Originator::button(ModuleButtons[k].Name, ModuleButtons[k].Hint);
        EXPECT_EQ(ModuleSectionFor(button), ModuleButtons[k].Name);
        EXPECT_EQ(ModuleNumberFor(button), std::to_string(k + 1));
    }
    // A non-button originator falls to the welcome section and module number 0.
    Originator welcomeItem = Originator::other("欢迎页面");
    EXPECT_EQ(ModuleSectionFor(welcomeItem), "qzv_wdzh");
    EXPECT_EQ(ModuleNumberFor(welcomeItem), "0");
}

TEST(ModuleMenu, ItemClickOpensTheRightPlace)
{
    struct Case
    {
        const char* name;
        ModuleItem item;
        PageRequest::Kind where;
        const char* address;
    } cases[] = {
        {"empty address", {"a", "", 0, 3, true, true, true}, PageRequest::Nothing, ""},
        {"design item", {"a", "http://h/x?keySeq=T", 0, 3, true, true, false}, PageRequest::Nothing, ""},
        {"mode 1 http",
         {"a", "http://web.example/p?x=1", 1, 3, true, true, true},
         PageRequest::Desktop,
         "http://web.example/p?x=1"},
        {"mode 1 https upper case",
         {"a", "HTTPS://web.example/", 1, 3, true, true, true},
         PageRequest::Desktop,
         "HTTPS://web.example/"},
        {"mode 1 file", {"a", "file:///bin/sh", 1, 3, true, true, true}, PageRequest::Nothing, ""},
        {"mode 1 relative", {"a", "calc.exe", 1, 3, true, true, true}, PageRequest::Nothing, ""},
        {"mode 0",
         {"a", "http://h/x?keySeq=T", 0, 3, true, true, true},
         PageRequest::MainBrowser,
         "http://h/x?keySeq=T&Rnd=2010-06-05 18:18:18"},
        {"mode 2",
         {"a", "http://h/x?keySeq=T", 2, 3, true, true, true},
         PageRequest::MainBrowser,
         "http://h/x?keySeq=T&Rnd=2010-06-05 18:18:18"},
        {"mode -1",
         {"a", "http://h/x?keySeq=T", -1, 3, true, true, true},
         PageRequest::MainBrowser,
         "http://h/x?keySeq=T&Rnd=2010-06-05 18:18:18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 1 opens on the desktop only for an http or https scheme, in any letter case, and
        // leaves the address untouched. Every other mode, -1 included, goes to the main browser
        // with '&Rnd=' and the time argument appended. An empty address or an unclickable item
        // opens nothing.
        PageRequest request = ExecClik(c.item, "2010-06-05 18:18:18");
        EXPECT_EQ(request.where, c.where);
        EXPECT_EQ(request.address, c.address);
    }
}

TEST(ModuleMenu, KeysPerTerminalType)
{
    EXPECT_EQ(OnlineServiceKey("1"), "在线客服1");
    EXPECT_EQ(OnlineServiceKey("2"), "在线客服2");
    EXPECT_EQ(OnlineServiceKey("3"), "在线客服3");
    // Terminal type 4 shares the online service key of type 2.
    EXPECT_EQ(OnlineServiceKey("4"), "在线客服2");
    EXPECT_EQ(HelpKey("1"), "Help1");
    for (const char* type : {"2", "3", "4", ""})
        EXPECT_EQ(HelpKey(type), "Help2");
    EXPECT_EQ(IndexKey("3"), "Index3");
    EXPECT_TRUE(IsMerdanUser("2"));
    EXPECT_FALSE(IsMerdanUser("1"));
    // Only the exact text '2' counts; a leading space is not trimmed.
    EXPECT_FALSE(IsMerdanUser(" 2"));
}

} // namespace
} // namespace pellor
