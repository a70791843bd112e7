/*
 * Supplies the simulator's login accounts and works out the platform's answer to a login. Accounts
 * come from three sources: the built-in demo list, a text with one account per line, or a
 * colon-separated command-line spec. Both parsers pass their fields to FromFields, which fills in
 * defaults and checks them. AnswerLogin checks a request against the list in a fixed order. It
 * returns either a refusal "0@@@message@" with no account, or a success record that starts with
 * "1@" together with the matched account.
 */
#include "platform-sim/Accounts.h"

#include <sstream>
#include <stdexcept>

namespace pellor::sim {

// For accounts marked MustBind or MustRegister, AnswerLogin sends these strings as the refusal
// message instead of readable text.
const char* const BindRefusalCode = "com.zunf.qzv.web.struts.LoginAction.client.login.bind";
const char* const RegisterRefusalCode = "com.zunf.qzv.web.struts.LoginAction.client.login.register";

std::vector<Account> DemoAccounts()
{
    return {
        {"md001", "md123456", "2", "合肥市长江中路家电卖场", "2", LoginOutcome::Accept, {}},
        {"xz001", "xz123456", "1", "肥西县三河镇家电服务站", "1", LoginOutcome::Accept, {}},
        {"王店长", "wang8888", "2", "芜湖市中山路家电商场", "4", LoginOutcome::Accept, {"2WH-0002"}},
        // A county outlet on a shared terminal: its list carries blanks and empty entries that
        // the client must skip.
        {"xz002",
         "xz123456",
         "1",
         "六安市城北乡家电下乡网点",
         "3",
         LoginOutcome::Accept,
         {" 1LA-0007 ", "", "3LA-0008"}},
        {"bind001", "bind1234", "2", "蚌埠市淮河路家电城", "2", LoginOutcome::MustBind, {}},
        {"reg001", "reg12345", "2", "安庆市人民路电器行", "2", LoginOutcome::MustRegister, {}},
    };
}

namespace {

// Matching is exact and case-sensitive, so "Accept" or "BIND" throws.
LoginOutcome ParseOutcome(const std::string& text)
{
    if (text == "accept")
        return LoginOutcome::Accept;
    if (text == "bind")
        return LoginOutcome::MustBind;
    if (text == "register")
        return LoginOutcome::MustRegister;
    throw AccountsError("unknown login outcome '" + text + "' (accept, bind or register)");
}

// Takes four to six fields. For example, {"md001","pw","2","Store"} gives terminal type "2",
// copied from the user type, and keeps the member default outcome Accept. The one-character check
// counts bytes, so a multi-byte UTF-8 character is rejected as a terminal type.
Account FromFields(const std::vector<std::string>& fields, const std::string& where)
{
    if (fields.size() < 4 || fields.size() > 6)
        throw AccountsError(where + ": expected USER PASSWORD USER-TYPE STORE [TERMINAL-TYPE [OUTCOME]]");
    Account a;
    a.user = fields[0];
    a.password = fields[1];
    a.userType = fields[2];
    a.store = fields[3];
    a.terminalType = fields.size() > 4 ? fields[4] : a.userType;
    if (a.terminalType.size() != 1)
        throw AccountsError(where + ": the terminal type is one character");
    if (fields.size() > 5)
        a.outcome = ParseOutcome(fields[5]);
    return a;
}

} // namespace

std::vector<Account> ParseAccounts(const std::string& text)
{
    std::vector<Account> accounts;
    std::istringstream in(text);
    std::string line;
    // Counts every line, blank and comment lines included, so the error message names the line's
    // real position in the text.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A '#' anywhere cuts off the rest of the line, even inside what would be a store name.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> fields;
        // Fields are split on whitespace, so a user, password or store name can never contain a
        // blank.
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (fields.empty())
            continue;
        accounts.push_back(FromFields(fields, "accounts line " + std::to_string(number)));
    }
    return accounts;
}

// Splits on every colon and keeps empty fields. "a::2:S" gives an empty password. Text without a
// colon is one field and is rejected by FromFields, so no field may contain a colon.
Account ParseAccountSpec(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        fields.push_back(text.substr(start, colon - start));
    fields.push_back(text.substr(start));
    return FromFields(fields, "--account " + text);
}

// Checks run in order: the version must be "2", the username must be non-empty, the user must
// exist, the password must match, and then the outcome is checked. The first check that fails
// decides the message.
LoginResult AnswerLogin(const std::vector<Account>& accounts, const LoginRequest& request)
{
    auto refuse = [](const std::string& message) { return LoginResult{"0@@@" + message + "@", nullptr}; };
    if (request.version != "2")
        return refuse("客户端版本过低，请下载新版客户端!");
    if (request.username.empty())
        return refuse("请输入用户名!");
    const Account* account = nullptr;
    // The loop does not stop at a match, so when a user name appears twice the last account wins.
    for (const Account& a : accounts)
        if (a.user == request.username)
            account = &a;
    if (!account)
        return refuse("用户不存在，请先申请账户!");
    if (account->password != request.password)
        return refuse("用户名或密码错误，请重新输入!");
    if (account->outcome == LoginOutcome::MustBind)
        return refuse(BindRefusalCode);
    if (account->outcome == LoginOutcome::MustRegister)
        return refuse(RegisterRefusalCode);

    // For md001 with type "A" and usbkey "K1", the record is "1@2@<store>@QZVA@2K1@". Without a
    // usbkey the terminal entry is left out and only the extra entries follow. For xz002 these are
    // appended verbatim as " 1LA-0007 @@3LA-0008@".
    std::string record = "1@" + account->userType + "@" + account->store + "@" + "QZV" + request.type + "@";
    if (!request.usbkey.empty())
        record += account->terminalType + request.usbkey + "@";
    for (const std::string& entry : account->extraTerminals)
        record += entry + "@";
    return LoginResult{record, account};
}

} // namespace pellor::sim
