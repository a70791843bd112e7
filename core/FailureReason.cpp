#include "core/FailureReason.h"

#include <cerrno>

#include "core/io/AtomicFile.h"

namespace pellor {

UserFacingError::UserFacingError(const std::string& message, std::string reason)
    : std::runtime_error(message), m_reason(std::move(reason))
{
}

std::string FailureReasonText(const std::exception& error)
{
    if (const auto* user = dynamic_cast<const UserFacingError*>(&error); user && !user->reason().empty())
        return user->reason();
    return error.what();
}

std::string FailureReasonAndMessage(const std::exception& error)
{
    const std::string reason = FailureReasonText(error);
    return reason == error.what() ? reason : reason + " (" + error.what() + ")";
}

std::string WriteFailureReason(const std::string& path, int error)
{
    if (IsDiskFull(error, path))
        return DiskFullText(path);
    return "无法写入文件：" + path;
}

} // namespace pellor
