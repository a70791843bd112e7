#pragma once

#include <array>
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
// give the same sheet. A store usually has a few hundred models and a million sales of them, so a
// row keeps its texts as numbers of a dictionary, and the models of a run are put in order once, not
// on every comparison as an ORDER BY with the collation does. Rows are gathered in runs of
// `runBytes`, the run's dictionary counted with its rows: a run that does not fit goes to a
// temporary file, each row carrying its texts where they change, and its dictionary is dropped.
// The runs are merged back a key at a time: the pinyin order is asked only when a run moves on to
// another model. So memory stays the same however many rows and however many distinct models the
// report has.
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
    // in the run's side list.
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
        std::array<std::string, 3> part;
        std::array<bool, 3> null{};
    };
    struct Run
    {
        std::uint64_t offset; // in bytes from the start of the file
        std::uint64_t bytes;
    };
    class RunReader;

    std::uint32_t keyOf(const Statement& row);
    std::uint32_t programmeOf(std::string_view text);
    std::uint64_t time(const Statement& row, int column);
    std::string_view view(std::uint64_t time, char (&buffer)[19]) const;
    int compareKeys(const Key& x, const Key& y);
    // Equal keys are equal bytes: the collation ties no two distinct texts.
    static bool sameKey(const Key& x, const Key& y);
    int comparePart(std::string_view a, std::string_view b);
    void rank();
    bool before(const Record& a, const Record& b) const;
    void sortBuffer();
    void clearRun();
    void spill();
    void writeSpilled(const void* data, std::size_t bytes);
    void startMerge();
    bool laterKey(const RunReader& a, const RunReader& b);
    void fill(const Record& record, DetailRow& row);

    std::size_t m_capacity; // bytes of a run: its rows and its dictionary
    std::size_t m_runBytes = 0;
    long long m_count = 0;
    // The run being gathered.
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
    std::uint64_t m_fileBytes = 0;
    std::string m_spillBuffer;
    std::vector<Run> m_runs;
    bool m_merging = false;
    std::size_t m_next = 0; // in m_buffer, when nothing was spilled
    std::vector<std::unique_ptr<RunReader>> m_readers;
    // The runs whose next row has the smallest key, ordered by sale time and id, and the rest,
    // ordered by their next row's key.
    std::vector<RunReader*> m_sameKey;
    std::vector<RunReader*> m_laterKeys;
    RunReader* m_last = nullptr; // the run of the row last given, moved on at the next call
    char m_shownText[19] = {};
};

} // namespace pellor
