#pragma once

// The core of the client: the session, the configuration file and the small helpers every part
// shares. Nothing here depends on Qt.

#include "Session.h"
#include "Terminal.h"
#include "WindowMessages.h"
#include "config/ConfigFile.h"
#include "image/TileImage.h"
#include "io/AtomicFile.h"
#include "net/Http.h"
#include "text/Codec.h"
#include "text/DateTime.h"
#include "text/Number.h"
#include "text/TextHelpers.h"
