#pragma once

#include <QString>

namespace pellor::artwork {

// The login window's banner picture (login_banner.jpg); with a banner folder, also the two default
// banner movies flash1.qzv and flash2.qzv and the program's icon pellor.png in that folder.
void DrawBanner(const QString& movieDir);

} // namespace pellor::artwork
