#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellor::sim {

enum class LoginOutcome
{
    Accept,
    MustBind,
    MustRegister
};

struct Account
{
    std::string user;
    std::string password;
    std::string userType; // "1" county outlet, "2" store (the store reports are theirs)
    std::string store;
    std::string terminalType; // type code given to the terminal that logs in
    LoginOutcome outcome = LoginOutcome::Accept;
    // Further entries of the answer's terminal list, written exactly as given (blanks and empty
    // entries included), after the entry of the terminal that logs in.
    std::vector<std::string> extraTerminals;
};

// An accounts file or an account given on the command line cannot be read.
struct AccountsError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::vector<Account> DemoAccounts();

// One account per line: USER PASSWORD USER-TYPE STORE [TERMINAL-TYPE [accept|bind|register]],
// separated by blanks or tabs; '#' starts a comment. Throws AccountsError naming the line.
std::vector<Account> ParseAccounts(const std::string& text);
// "USER:PASSWORD:USER-TYPE:STORE[:TERMINAL-TYPE[:OUTCOME]]"; throws AccountsError.
Account ParseAccountSpec(const std::string& text);

extern const char* const BindRefusalCode;
extern const char* const RegisterRefusalCode;

struct LoginRequest
{
    std::string username; // decoded UTF-8
    std::string password;
    std::string usbkey;
    std::string type;
    std::string version;
};

struct LoginResult
{
    std::string record;               // the '@'-separated text the page's body shows
    const Account* account = nullptr; // set on success
};

LoginResult AnswerLogin(const std::vector<Account>& accounts, const LoginRequest& request);

} // namespace pellor::sim
