#include "core/FailureReason.h"

#include <cerrno>

#include "core/io/AtomicFile.h"
#include "core/log/Log.h"

namespace pellor {

UserFacingError::UserFacingError(const std::string& message, std::string reason)
    : std::runtime_error(message), m_reason(std::move(reason))
{
}

std::string FailureReasonText(const std::exception& error)
{
    // What the clerk reads may quote what the error met: the secrets the log masks stay masked.
    if (const auto* user = dynamic_cast<const UserFacingError*>(&error); user && !user->reason().empty())
        return MaskSecrets(user->reason());
    return MaskSecrets(error.what());
}

std::string FailureReasonAndMessage(const std::exception& error)
{
    const std::string reason = FailureReasonText(error);
    const std::string message = MaskSecrets(error.what());
    return reason == message ? reason : reason + " (" + message + ")";
}

std::string WriteFailureReason(const std::string& path, int error)
{
    if (IsDiskFull(error, path))
        return DiskFullText(path);
    return "无法写入文件：" + path;
}

} // namespace pellor
