/*
 * Holds the rules behind the main window's module navigation, with no state of their own; each
 * function works on its arguments and on the configuration file. FillModuleGroup reads a section
 * into a ModuleGroup. ArrangeForUserType then sets each item's Visible and enabled from the
 * TerminalTag that a fill set. ExecClik turns a clicked item into a PageRequest. The remaining
 * functions map an originator to its section and module number, and build the welcome address and
 * the configuration keys that depend on the terminal type.
 */
#include "shell/ModuleMenu.h"

#include "core/Session.h"
#include "core/config/ConfigFile.h"

namespace pellor {

std::string ModuleSectionFor(const Originator& originator)
{
    return originator.isModuleButton ? originator.Name : std::string("qzv_wdzh");
}

std::string ModuleNumberFor(const Originator& originator)
{
    return originator.isModuleButton ? originator.Hint : std::string("0");
}

namespace {

ConfigError NotAWholeNumber(const std::string& text, const std::string& what)
{
    // The error carries an English and a Chinese message, each quoting the rejected text, the
    // field named by `what` and the configuration path.
    return ConfigError("'" + text + "' is not a whole number that fits (" + what + " in " + ConfigPath() +
                           ")",
                       "配置文件 " + ConfigPath() + " 中" + what + "“" + text + "”不是有效的整数。");
}

} // namespace

// Accepts only an optional sign followed by ASCII digits, so a space, a decimal point or an empty
// text throws. The digits build up in a long long, which lets overflow be caught before the int
// cast.
int ParseConfigInteger(const std::string& text, const std::string& what)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    if (pos == text.size())
        throw NotAWholeNumber(text, what);
    long long value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9')
            throw NotAWholeNumber(text, what);
        value = value * 10 + (c - '0');
        // The bound is one above INT_MAX so that "-2147483648" survives until it is negated. It
        // also stops the value from growing on a long run of digits.
        if (value > 2147483648LL)
            throw NotAWholeNumber(text, what);
    }
    if (negative)
        value = -value;
    // Rejects an unsigned "2147483648", which passed the loop's bound but has no int value; with a
    // minus sign the same digits give INT_MIN.
    if (value > 2147483647LL)
        throw NotAWholeNumber(text, what);
    return static_cast<int>(value);
}

// Only the captions are cleared up front. Each item the section reaches is then overwritten field
// by field, while items past the section's last key keep their other fields from earlier fills.
void FillModuleGroup(ModuleGroup& group, const std::string& section)
{
    for (ModuleItem& item : group.items)
        item.Caption.clear();

    const std::vector<std::string> keys = ReadConfigSection(section);
    if (keys.empty())
        throw ConfigError("the module section [" + section + "] is missing or empty in " + ConfigPath(),
                          "配置文件 " + ConfigPath() + " 中缺少模块菜单 [" + section + "]。");
    group.Caption = ConfigEntryUrl(section, keys[0], true);

    for (std::size_t i = 1; i < keys.size(); ++i) {
        // The group grows only when the section has more entries than it holds. With the eight
        // design items, a section of ten keys fills nine items and appends one.
        if (group.items.size() < i)
            group.items.emplace_back();
        ModuleItem& item = group.items[i - 1];
        const std::string where = "[" + section + "] " + keys[i];
        // The order of the steps matters on a faulty entry: what was set before the fault stays.
        item.Caption = keys[i];
        item.OpenMode = ParseConfigInteger(ConfigEntryOpenMode(section, keys[i]), where + " 的打开方式");
        item.address = ConfigEntryUrl(section, keys[i], item.OpenMode == 1);
        item.clickable = true;
        item.TerminalTag = ParseConfigInteger(ConfigEntryTag(section, keys[i]), where + " 的终端类型");
    }
}

HeaderArrangement ArrangeForUserType(ModuleGroup& group, const std::string& userType,
                                     const std::string& terminalType)
{
    for (ModuleItem& item : group.items) {
        const bool matches = std::to_string(item.TerminalTag) == terminalType;
        // Example for user type "1" on terminal "2": tag 2 is shown and usable, tag 1 is hidden
        // and unusable, and tag 3 is shown but unusable. User type "2" changes only enabled, and
        // any other user type leaves the items untouched.
        if (userType == "1") {
            item.Visible = matches;
            item.enabled = matches;
            // An item for every terminal type is always shown, but usable only where it matches.
            if (item.TerminalTag == 3)
                item.Visible = true;
        } else if (userType == "2") {
            item.enabled = matches || item.TerminalTag == 3;
        }
    }

    HeaderArrangement header;
    // Only user "1" on terminal "1" hides qzv_jjhs and moves the five buttons into its slot,
    // giving x = 163, 241, 319, 397, 475. Otherwise they start one step to its right, at 241
    // through 553.
    const bool compact = userType == "1" && terminalType == "1";
    header.showJjhs = !compact;
    const int first = compact ? JjhsLeft : JjhsLeft + ModuleButtonStep;
    for (std::size_t k = 0; k < header.x.size(); ++k)
        header.x[k] = first + static_cast<int>(k) * ModuleButtonStep;
    header.headPicture = compact ? "qzv_head1.jpg" : "qzv_head2.jpg";
    return header;
}

std::string IndexKey(const std::string& terminalType)
{
    return "Index" + terminalType;
}

std::string OnlineServiceKey(const std::string& terminalType)
{
    return terminalType == "4" ? std::string("在线客服2") : "在线客服" + terminalType;
}

std::string HelpKey(const std::string& terminalType)
{
    return terminalType == "1" ? "Help1" : "Help2";
}

std::string WelcomeAddress(const Session& session, const std::string& moduleNumber,
                           const std::string& timeText)
{
    // The query is appended straight after the configured base with no separator added, so the
    // base's own ending decides how the two join.
    return ConfigEntryUrl("config", IndexKey(session.TerminalType), true) + "keySeq=" + session.TerminalId +
           "&entp_type=" + session.TerminalType + "&mod=" + moduleNumber + "&rnd=" + timeText;
}

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

PageRequest ExecClik(const ModuleItem& item, const std::string& dateTimeText)
{
    if (!item.clickable || item.address.empty())
        return {};
    if (item.OpenMode == 1) {
        // The desktop opens whatever it is given with its default handler; only web addresses are
        // safe to hand over.
        if (!StartsWithNoCase(item.address, "http://") && !StartsWithNoCase(item.address, "https://"))
            return {};
        return {PageRequest::Desktop, item.address};
    }
    return {PageRequest::MainBrowser, item.address + "&Rnd=" + dateTimeText};
}

bool IsMerdanUser(const std::string& userType)
{
    return userType == "2";
}

} // namespace pellor
