#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/WindowMessages.h"
#include "core/net/CookieJar.h"

namespace pellor {

// The web profile's cookies for the fetches the workers make (the sales and returns lists, the
// banners): the session the platform set at login travels with them as it travels with the pages,
// and what their answers set comes back into the profile. The profile's cookie store reports its
// cookies only by signals, so a mirror of it is kept from the moment the profile exists.
// User-interface thread only.

// The profile's cookies that go with requests to the hosts of `addresses`.
std::vector<HttpCookie> ProfileCookiesFor(const std::vector<std::string>& addresses);

// A jar for a worker, with a snapshot of those cookies. When an answer sets cookies, the worker's
// thread posts WM_COOKIES_RECEIVED to `window`, whose handler calls TakeBackCookies.
std::shared_ptr<CookieJar> WorkerCookieJar(const std::vector<std::string>& addresses, WindowHandle window);

// Moves the cookies the jar's answers set into the profile.
void TakeBackCookies(CookieJar& jar);

// Starts the mirror of the profile's cookie store (the shared profile calls it when it is made).
void MirrorProfileCookies();

} // namespace pellor
