#pragma once

#include <optional>
#include <string>

namespace pellor {

// The two subsidy programmes, as stored in 销售类型.
inline constexpr const char* ProgrammeJdxx = "家电下乡";
inline constexpr const char* ProgrammeYjhx = "以旧换新";

// One row of tInfo. Times are "yyyy-mm-dd hh:mm:ss", the form the table stores; a sale that was
// not returned has no ReturnTime. A sale is identified by (Gid, StoreName, Programme). The sync,
// the data file and the statistics all carry a row in this one form.
struct SalesRecord
{
    long long id = 0;                      // id: assigned by the database, 0 for a row not yet stored
    long long gid = 0;                     // GID: the platform's sale number, one sequence per programme
    std::string StoreName;                 // 单位名称
    std::string category;                  // 品类
    std::string brand;                     // 品牌
    std::string model;                     // 型号
    std::string saleTime;                  // 销售时间
    std::optional<double> unitPrice;       // 单价: none where a data file gave none
    std::string programme;                 // 销售类型: ProgrammeJdxx or ProgrammeYjhx
    std::optional<std::string> returnTime; // 退货时间

    bool operator==(const SalesRecord&) const = default;
};

} // namespace pellor
