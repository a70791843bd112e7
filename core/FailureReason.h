#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace pellor {

// An error whose cause the store's user can do something about. Beside the message for the
// developer it carries the sentence the user reads, in Chinese: the record and line of a data file
// that cannot be read, a report too large for a sheet, a full disk, a file that cannot be written.
class UserFacingError : public std::runtime_error
{
public:
    explicit UserFacingError(const std::string& message, std::string reason = {});
    const std::string& reason() const { return m_reason; }

private:
    std::string m_reason;
};

// What a failed job tells the user below "操作失败": the error's own reason when it has one,
// otherwise its message.
std::string FailureReasonText(const std::exception& error);

// For a command line, where the user and the developer read the same line: the reason, followed
// by the message in brackets when the two differ.
std::string FailureReasonAndMessage(const std::exception& error);

// The reason for a file that could not be written, from the system's error number: "磁盘空间不足："
// and the file when the disk is full, otherwise "无法写入文件：" and the file.
std::string WriteFailureReason(const std::string& path, int error);

} // namespace pellor
