#pragma once

#include <functional>

#include <QString>

#include "core/TestHook.h"

class QWidget;

namespace pellor {

// The caption of every message the program shows to the user.
inline constexpr const char* MessageCaption = "温馨提示";

enum class MessageButtons
{
    Ok,
    OkCancel
};

// A message box owned by `owner` with the caption "温馨提示". Returns true for OK.
bool ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons = MessageButtons::Ok);

// Replaces the box for automated runs of the windows: the hook sees every message in order and gives
// the answer the user would have given. Pass an empty function to show real boxes again.
inline TestHook<bool(QWidget* owner, const QString& text, MessageButtons buttons)> g_messageHook;

} // namespace pellor
