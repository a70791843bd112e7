#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace pellor {

// The login exchange without a browser, for pellorctl: the login window's request, and the text of
// the answer page's body, read as the login window reads it.
// The text of the page's body without markup (scripts and styles left out).
std::string HtmlBodyText(const std::string& html);

// pellorctl login --user U --password P
int LoginCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace pellor
