#pragma once

#include <string>
#include <vector>

namespace pellor::sim {

struct ModuleItem
{
    const char* caption;
    int terminalTag; // -1: the entry leaves the field out
    int openMode;    // -1: the entry leaves the field out
};

struct Module
{
    const char* section;
    const char* caption;
    std::vector<ModuleItem> items;
};

// The six module menus the server's pages belong to; item n of a module (from 1) is served at
// /pages/item/<module>/<n>, or at /pages/external/<module>/<n> when it opens in the system's browser.
const std::vector<Module>& Modules();

// Keys of the redirect section and the page each one leads to, in file order.
struct Redirect
{
    const char* key;
    const char* target; // path and query start, the terminal suffix follows
};
const std::vector<Redirect>& Redirects();

// The whole config.dll text (UTF-8) for a server at `baseUrl` ("http://127.0.0.1:PORT").
std::string ConfigText(const std::string& baseUrl, const std::string& appName);

// Writes `dir`/config.dll through the client's own configuration writer and returns its path.
std::string WriteConfigDll(const std::string& dir, const std::string& baseUrl, const std::string& appName);

} // namespace pellor::sim
