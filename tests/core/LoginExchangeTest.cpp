#include <gtest/gtest.h>

#include "core/LoginExchange.h"

namespace pellor {
namespace {

using Kind = LoginAnswer::Kind;

TEST(LoginAnswer, TableOfAnswers)
{
    struct Case
    {
        const char* name;
        std::string body;
        Kind kind;
        std::string userType;
        std::string storeName;
        std::string terminalList;
        std::string message;
    } cases[] = {
        {"four fields and a final @ make five lines", "1@2@合肥店@QZV2@", Kind::Success, "2", "合肥店", "",
         ""},
        {"four fields without the final @", "1@2@合肥店@QZV2", Kind::Invalid, "", "", "", ""},
        {"two terminal entries", "1@2@店@x@2T01@3T02@", Kind::Success, "2", "店", "@2T01@3T02@", ""},
        {"blank entries skipped, blanks around removed", "1@1@店@x@ 1LA-7 @@   @3LA-8@", Kind::Success, "1",
         "店", "@1LA-7@3LA-8@", ""},
        {"last entry without a final @", "1@1@店@x@2T01", Kind::Success, "1", "店", "@2T01@", ""},
        {"type and store are not trimmed", "1@ 2 @ 店 @x@", Kind::Success, " 2 ", " 店 ", "", ""},
        {"blanks and controls around the whole text", " \r\n\t1@2@店@x@\n ", Kind::Success, "2", "店", "",
         ""},
        {"blank between status and @", "1 @2@店@x@", Kind::Invalid, "", "", "", ""},
        {"empty page", "", Kind::Invalid, "", "", "", ""},
        {"blank page", "   \n ", Kind::Invalid, "", "", "", ""},
        {"does not start with the status", "<html>1@2@店@x@", Kind::Invalid, "", "", "", ""},
        {"status other than 0 or 1", "2@2@店@x@", Kind::Invalid, "", "", "", ""},
        {"engine error page text", "This site can’t be reached\n127.0.0.1 refused to connect.", Kind::Invalid,
         "", "", "", ""},
        {"line breaks of the body separate lines too", "1\n2\r\n店\rx@", Kind::Success, "2", "店", "", ""},
        {"refusal with a message", "0@@@用户名或密码错误，请重新输入!@", Kind::Refused, "", "", "",
         "用户名或密码错误，请重新输入!"},
        {"refusal with an empty message", "0@@@@", Kind::Refused, "", "", "", ""},
        {"bind code", "0@@@com.zunf.qzv.web.struts.LoginAction.client.login.bind@", Kind::Bind, "", "", "",
         "com.zunf.qzv.web.struts.LoginAction.client.login.bind"},
        {"register code", "0@@@com.zunf.qzv.web.struts.LoginAction.client.login.register@", Kind::Register,
         "", "", "", "com.zunf.qzv.web.struts.LoginAction.client.login.register"},
        {"code in another letter case is a message",
         "0@@@com.zunf.qzv.web.struts.LoginAction.client.login.BIND@", Kind::Refused, "", "", "",
         "com.zunf.qzv.web.struts.LoginAction.client.login.BIND"},
        {"refusal of four fields only", "0@@@密码错误", Kind::Invalid, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoginAnswer a = ParseLoginAnswer(c.body);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.userType, c.userType);
        EXPECT_EQ(a.storeName, c.storeName);
        EXPECT_EQ(a.terminalList, c.terminalList);
        EXPECT_EQ(a.message, c.message);
    }
}

TEST(LoginAnswer, LinesKeepEmptyOnesAndTheAppendedBlank)
{
    EXPECT_EQ(LoginAnswerLines("1@@x@"), (std::vector<std::string>{"1", "", "x", " "}));
    EXPECT_EQ(LoginAnswerLines(""), (std::vector<std::string>{" "}));
    EXPECT_EQ(LoginAnswerLines("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b "}));
}

TEST(LoginRequest, PiecesInOrderWithOnlyTheUserNameUrlEncoded)
{
    LoginRequest r{"http://h/service/login?", "王店", "ab12CD", "T-01", "2", "09:05:03"};
    // Two Chinese characters are six UTF-8 bytes; the password of letters and digits travels as typed.
    EXPECT_EQ(BuildLoginRequest(r),
              "http://h/service/login?&username=%E7%8E%8B%E5%BA%97&pass=ab12CD&usbkey=T-01"
              "&type=2&v=2&rnd=09:05:03");
    r.userName = "md001";
    EXPECT_EQ(BuildLoginRequest(r).substr(23, 24), "&username=md%30%30%31&pa");
}

TEST(LoginRequest, PasswordCharactersThatWouldChangeTheAddressAreEncoded)
{
    // As typed, "a&type=1" would set another parameter and "#" would cut the address off.
    struct Case
    {
        const char* password;
        const char* sent;
    } cases[] = {{" pw ", "%20pw%20"}, {"a&type=1", "a%26type%3D1"}, {"x#y", "x%23y"}, {"50%", "50%25"},
                 {"a+b", "a%2Bb"},     {"密", "%E5%AF%86"}};
    for (const Case& c : cases) {
        const std::string url = BuildLoginRequest({"b?", "u", c.password, "id", "2", "t"});
        EXPECT_NE(url.find(std::string("&pass=") + c.sent + "&usbkey="), std::string::npos) << url;
    }
}

} // namespace
} // namespace pellor
