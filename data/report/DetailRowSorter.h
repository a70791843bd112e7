#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/report/ReportSheet.h"

namespace pellor {

class Statement;

// Puts the rows of a details report in the report's order: category, brand and model in pinyin
// order (NULL first), then the sale time, then the record's id, so that two runs over the same rows
// give the same sheet. A store has a few hundred models and a million sales of them, so each row
// keeps its texts as numbers of a dictionary and the order of the models is settled once, not on
// every comparison as an ORDER BY with the collation does. Rows are sorted in runs of `runBytes`;
// the runs that do not fit go to a temporary file and are merged back, so memory stays the same
// however many rows the report has.
class DetailRowSorter
{
public:
    static constexpr std::size_t DefaultRunBytes = 8u << 20;

    explicit DetailRowSorter(std::size_t runBytes = DefaultRunBytes);
    DetailRowSorter(const DetailRowSorter&) = delete;
    DetailRowSorter& operator=(const DetailRowSorter&) = delete;
    ~DetailRowSorter();

    // Takes the current row of a statement whose columns are 品类, 品牌, 型号, the shown time, 单价,
    // 销售类型, 销售时间 and id; `shownIsSaleTime` when the shown time is the sale time itself (the
    // sale time column is then not read).
    void Add(const Statement& row, bool shownIsSaleTime);
    long long count() const { return m_count; }
    // After the last Add: the rows in order, one a call; false after the last. A row's texts stay
    // valid until the next call.
    bool next(DetailRow& row);
    // How many runs went to the temporary file.
    int spilledRuns() const { return static_cast<int>(m_runs.size()); }

    // A time in a row: 0 for NULL; a text that reads "yyyy-mm-dd hh:mm:ss" as the number
    // yyyymmddhhmmss + 1, which orders as the text does; any other text as TextTime plus its place
    // in a side list (such texts do not come from the platform, so the list stays short).
    static constexpr std::uint64_t TextTime = std::uint64_t{1} << 63;
    struct Record
    {
        std::int64_t id = 0;
        double price = 0;
        std::uint64_t sale = 0, shown = 0;
        std::uint32_t key = 0;
        std::uint32_t programme = 0;
        bool priceNull = false;
    };

private:
    struct Key
    {
        std::string part[3];
        bool null[3] = {};
    };
    struct Run
    {
        long offset; // in records from the start of the file
        std::size_t count;
    };
    class RunReader;

    std::uint32_t keyOf(const Statement& row);
    std::uint32_t programmeOf(std::string_view text);
    std::uint64_t time(const Statement& row, int column);
    std::string_view view(std::uint64_t time, char (&buffer)[19]) const;
    int compareKeys(std::uint32_t a, std::uint32_t b);
    int comparePart(std::string_view a, std::string_view b);
    void rank();
    bool before(const Record& a, const Record& b) const;
    void sortBuffer();
    void spill();
    void startMerge();
    void fill(const Record& record, DetailRow& row);

    std::size_t m_capacity;
    long long m_count = 0;
    std::vector<Record> m_buffer;
    std::vector<Key> m_keys;
    std::unordered_map<std::string, std::uint32_t> m_keyIds;
    std::string m_probe;
    std::vector<std::uint32_t> m_rank;
    std::vector<std::string> m_programmes;
    std::unordered_map<std::string, std::uint32_t> m_programmeIds;
    std::vector<std::string> m_timeTexts;
    bool m_bytesOnly = false;

    std::FILE* m_file = nullptr;
    std::vector<Run> m_runs;
    bool m_merging = false;
    std::size_t m_next = 0; // in m_buffer, when nothing was spilled
    std::vector<std::unique_ptr<RunReader>> m_readers;
    Record m_current; // the row last given, while merging
    char m_shownText[19] = {};
};

} // namespace pellor
