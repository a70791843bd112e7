#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pellor {

// The kinds of job the data worker runs. A worker is told its kind by its mode text (`Mode`), the
// text the log, the progress and a report's title show.
enum class JobKind
{
    DownXml,       // sales synchronisation
    ImportXml,     // data-file import
    SalesDetails,  // report 销售明细
    SalesStats,    // report 销售统计
    ReturnDetails, // report 退货明细
};

struct JobKindMode
{
    JobKind kind;
    const char* mode;
};

// Each job kind with its mode text, the one place the texts are written down.
inline constexpr std::array<JobKindMode, 5> JobKindModes = {{
    {JobKind::DownXml, "DownXML"},
    {JobKind::ImportXml, "XML"},
    {JobKind::SalesDetails, "销售明细"},
    {JobKind::SalesStats, "销售统计"},
    {JobKind::ReturnDetails, "退货明细"},
}};

constexpr const char* ModeText(JobKind kind)
{
    for (const JobKindMode& row : JobKindModes)
        if (row.kind == kind)
            return row.mode;
    return "";
}

// The kind a mode text names; none for a text no job has.
constexpr std::optional<JobKind> JobKindFromMode(std::string_view mode)
{
    for (const JobKindMode& row : JobKindModes)
        if (std::string_view(row.mode) == mode)
            return row.kind;
    return std::nullopt;
}

} // namespace pellor
