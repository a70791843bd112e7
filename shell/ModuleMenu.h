#pragma once

// What the main window's module buttons, side groups and menu open, and for whom. Pure: the main
// window wires its controls to these rules and shows their results.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellor {

struct Session;

// ---- Module buttons ----------------------------------------------------------------------------

struct ModuleButtonInfo
{
    const char* Name;    // also the name of its configuration section, where it has one
    const char* Hint;    // the module number of the six module buttons
    const char* Caption; // what the header picture shows on it, and what a screen reader says
};

// The eight header buttons, left to right. The first six fill the side group from the section of
// their own name; the last two are the online shop and the store statistics.
inline constexpr std::array<ModuleButtonInfo, 8> ModuleButtons{{
    {"qzv_wdzh", "1", "我的账户"},
    {"qzv_kcgl", "2", "库存管理"},
    {"qzv_jjhs", "3", "旧机回收"},
    {"qzv_jdxs", "4", "家电销售"},
    {"qzv_zfbt", "5", "政府补贴"},
    {"qzv_zxts", "6", "咨询投诉"},
    {"qzv_zxsp", "在线商铺", "在线商铺"},
    {"qzv_mdbb", "", "门店报表"},
}};

inline constexpr int ModuleButtonWidth = 70;
inline constexpr int ModuleButtonHeight = 62;
inline constexpr int ModuleButtonTop = 34;
inline constexpr int ModuleButtonStep = 78;
inline constexpr int ModuleButtonLeft = 7; // x of button k is 7 + 78·k

// Who asked for a module fill or a welcome page: a module button (a picture carrying its module
// number in its hint), or anything else (the system item 欢迎页面, the restart timer).
struct Originator
{
    bool isModuleButton = false;
    std::string Name;
    std::string Hint;

    static Originator button(std::string name, std::string hint)
    {
        return {true, std::move(name), std::move(hint)};
    }
    static Originator other(std::string name = {}) { return {false, std::move(name), {}}; }
};

// The configuration section the module-button action reads.
std::string ModuleSectionFor(const Originator& originator);
// The module number of the welcome page: the button's hint, "0" for any other originator.
std::string ModuleNumberFor(const Originator& originator);

// ---- The module group -------------------------------------------------------------------------

struct ModuleItem
{
    std::string Caption;
    std::string address;
    int OpenMode = 0;    // 1: the desktop's browser; any other value: the main page area
    int TerminalTag = 0; // the terminal type the item is meant for; 3 for every type
    bool Visible = true;
    bool enabled = true;
    bool clickable = false; // has the item-click action
};

// The side group grpProjs. It keeps its items between fills and never removes one: it starts with
// the eight items of the window's design, which open nothing.
inline constexpr int ModuleGroupDesignItems = 8;
struct ModuleGroup
{
    std::string Caption;
    std::vector<ModuleItem> items = std::vector<ModuleItem>(ModuleGroupDesignItems);
};

// Steps 2 to 6 of the module-button action: clears every caption, then fills the caption from the
// first key of `section` and one item per further key. Throws ConfigError for a missing or empty
// section, an entry without fields, or a tag or open mode that is no decimal number; the items
// filled up to then keep their new values, the rest their old ones.
void FillModuleGroup(ModuleGroup& group, const std::string& section);

// A decimal integer as the configuration writes it: optional sign, digits. Throws ConfigError
// naming `what` (in the clerk's words: "[section] key 的打开方式") otherwise.
int ParseConfigInteger(const std::string& text, const std::string& what);

// ---- Arrangement by user type ------------------------------------------------------------------

// How the header looks for a user: whether qzv_jjhs shows, the x positions of the five buttons
// after it (qzv_jdxs, qzv_zfbt, qzv_zxts, qzv_zxsp, qzv_mdbb), and the left header picture.
struct HeaderArrangement
{
    bool showJjhs = true;
    std::array<int, 5> x{};
    std::string headPicture;
};

inline constexpr int JjhsLeft = 163; // x of qzv_jjhs in the window's design
inline constexpr std::array<const char*, 5> ShiftedButtons{"qzv_jdxs", "qzv_zfbt", "qzv_zxts", "qzv_zxsp",
                                                           "qzv_mdbb"};

// Visibility and enabling of the group's items for the user and terminal type, and the header.
HeaderArrangement ArrangeForUserType(ModuleGroup& group, const std::string& userType,
                                     const std::string& terminalType);

// ---- Opening pages -----------------------------------------------------------------------------

// base = field 0 of config/"Index" + TerminalType, then "keySeq=" TerminalId "&entp_type=" type
// "&mod=" number "&rnd=" time, nothing percent-encoded. Throws ConfigError when the entry is missing.
std::string WelcomeAddress(const Session& session, const std::string& moduleNumber,
                           const std::string& timeText);

struct PageRequest
{
    enum Kind
    {
        Nothing,     // empty address, an item without action, or an address the desktop must not get
        Desktop,     // the desktop's default web browser
        MainBrowser, // the main window's page area, banner shown while it loads
    };
    Kind where = Nothing;
    std::string address;
};

// The item-click action: OpenMode 1 hands the address as stored to the desktop (http and https
// only); any other mode opens address + "&Rnd=" + date and time in the page area.
PageRequest ExecClik(const ModuleItem& item, const std::string& dateTimeText);

// Configuration keys of section "config" that depend on the terminal type.
std::string IndexKey(const std::string& terminalType);
std::string OnlineServiceKey(const std::string& terminalType); // 在线客服 + type; 在线客服2 for "4"
std::string HelpKey(const std::string& terminalType);          // Help1 for "1", else Help2

// ---- System group and popup menu ---------------------------------------------------------------

inline constexpr const char* SystemGroupCaption = "辅助功能";
inline constexpr std::array<const char*, 5> SystemItemCaptions{"欢迎页面", "在线客服", "经销商园地",
                                                               "系统锁定", "退出系统"};

struct MenuEntry
{
    const char* Name;
    const char* Caption; // empty for a separator
    const char* Hint;    // the configuration key popCjwtClick opens
};
inline constexpr std::array<MenuEntry, 9> PopupMenuEntries{{
    {"popHelp", "使用帮助", ""},
    {"popCjwt", "常见问题", "常见问题"},
    {"popZxkf", "在线客服", ""},
    {"popGnys", "功能演示", "功能演示"},
    {"N1", "", ""},
    {"popExportData", "导出销售数据", ""},
    {"popImportData", "导入销售数据", ""},
    {"N2", "", ""},
    {"popExit", "退出系统", ""},
}};

// The online shop and the store statistics are for user type "2" only; others get this message and
// the account application page.
bool IsMerdanUser(const std::string& userType);
inline constexpr const char* NotMerdanUserMessage = "非Merdan用户无法使用该项功能";

// ---- Main window texts -------------------------------------------------------------------------

inline constexpr const char* ExitQuestion = "您确认要退出当前系统吗？";
inline constexpr const char* LockQuestion = "请确认是否锁定系统？";
inline constexpr const char* StoreNamePrefix = "门店名称: ";
inline constexpr const char* ClockPrefix = "当前时间:";
inline constexpr const char* ClockBeforeFirstTick = "当前时间:2010-06-05 18:18:18";

} // namespace pellor
