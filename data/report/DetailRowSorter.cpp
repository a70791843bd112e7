#include "data/report/DetailRowSorter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <sqlite3.h>
#include <unistd.h>

#include "data/db/PinyinCollation.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

namespace {

constexpr std::string_view TimeShape = "0000-00-00 00:00:00";

// Records read back from the file a block at a time, per run.
constexpr std::size_t ReadBlock = 1024;

int CompareBytes(std::string_view a, std::string_view b)
{
    const int common = a.compare(b);
    return common < 0 ? -1 : (common > 0 ? 1 : 0);
}

void AppendPart(std::string& probe, const char* text, int bytes)
{
    // Length-prefixed, so that no text can pass for two; -1 for NULL.
    const std::int32_t length = text ? bytes : -1;
    probe.append(reinterpret_cast<const char*>(&length), sizeof length);
    if (text)
        probe.append(text, static_cast<std::size_t>(bytes));
}

// "yyyy-mm-dd hh:mm:ss" as the number yyyymmddhhmmss + 1; 0 for any other text.
std::uint64_t PackedTime(std::string_view text)
{
    if (text.size() != TimeShape.size())
        return 0;
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < TimeShape.size(); ++i) {
        const char c = text[i];
        if (TimeShape[i] == '0') {
            if (c < '0' || c > '9')
                return 0;
            packed = packed * 10 + static_cast<std::uint64_t>(c - '0');
        } else if (c != TimeShape[i]) {
            return 0;
        }
    }
    return packed + 1;
}

[[noreturn]] void ThrowTemporaryFileError(const std::string& what, int error)
{
    const std::string folder = std::filesystem::temp_directory_path().string();
    throw ReportError("cannot sort the report's rows in a temporary file in " + folder + ": " + what + ": " +
                          std::strerror(error),
                      WriteFailureReason(folder, error));
}

} // namespace

// The rows of one sorted run, in order: from the temporary file, or the last run still in memory.
class DetailRowSorter::RunReader
{
public:
    RunReader(std::FILE* file, const Run& run) : m_file(file), m_offset(run.offset), m_left(run.count)
    {
        m_block.reserve(std::min(ReadBlock, run.count));
        refill();
    }
    RunReader(const std::vector<Record>& records) : m_memory(&records) {}

    const Record* current() const
    {
        if (m_memory)
            return m_index < m_memory->size() ? &(*m_memory)[m_index] : nullptr;
        return m_index < m_block.size() ? &m_block[m_index] : nullptr;
    }
    void advance()
    {
        ++m_index;
        if (!m_memory && m_index == m_block.size())
            refill();
    }

private:
    void refill()
    {
        const std::size_t n = std::min(ReadBlock, m_left);
        m_block.resize(n);
        m_index = 0;
        if (n == 0)
            return;
        const std::size_t bytes = n * sizeof(Record);
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::pread(fileno(m_file), reinterpret_cast<char*>(m_block.data()) + done,
                                        bytes - done, static_cast<off_t>(m_offset * sizeof(Record) + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                ThrowTemporaryFileError("reading a sorted run back", got < 0 ? errno : EIO);
            done += static_cast<std::size_t>(got);
        }
        m_offset += static_cast<long>(n);
        m_left -= n;
    }

    std::FILE* m_file = nullptr;
    long m_offset = 0;
    std::size_t m_left = 0;
    std::vector<Record> m_block;
    const std::vector<Record>* m_memory = nullptr;
    std::size_t m_index = 0;
};

DetailRowSorter::DetailRowSorter(std::size_t runBytes)
    : m_capacity(std::max<std::size_t>(1, runBytes / sizeof(Record)))
{
    m_buffer.reserve(std::min<std::size_t>(m_capacity, 4096));
}

DetailRowSorter::~DetailRowSorter()
{
    if (m_file)
        std::fclose(m_file);
}

std::uint32_t DetailRowSorter::keyOf(const Statement& row)
{
    sqlite3_stmt* statement = row.handle();
    m_probe.clear();
    const char* text[3];
    int bytes[3];
    for (int c = 0; c < 3; ++c) {
        text[c] = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        bytes[c] = sqlite3_column_bytes(statement, c);
        AppendPart(m_probe, text[c], bytes[c]);
    }
    if (const auto found = m_keyIds.find(m_probe); found != m_keyIds.end())
        return found->second;
    Key key;
    for (int c = 0; c < 3; ++c) {
        key.null[c] = !text[c];
        if (text[c])
            key.part[c].assign(text[c], static_cast<std::size_t>(bytes[c]));
    }
    const auto id = static_cast<std::uint32_t>(m_keys.size());
    m_keys.push_back(std::move(key));
    m_keyIds.emplace(m_probe, id);
    return id;
}

std::uint32_t DetailRowSorter::programmeOf(std::string_view text)
{
    m_probe.assign(text);
    if (const auto found = m_programmeIds.find(m_probe); found != m_programmeIds.end())
        return found->second;
    const auto id = static_cast<std::uint32_t>(m_programmes.size());
    m_programmes.push_back(m_probe);
    m_programmeIds.emplace(m_probe, id);
    return id;
}

std::uint64_t DetailRowSorter::time(const Statement& row, int column)
{
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), column));
    if (!text)
        return 0;
    const std::string_view view(text, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), column)));
    if (const std::uint64_t packed = PackedTime(view))
        return packed;
    m_timeTexts.emplace_back(view);
    return TextTime | (m_timeTexts.size() - 1);
}

std::string_view DetailRowSorter::view(std::uint64_t time, char (&buffer)[19]) const
{
    if (time == 0)
        return {};
    if (time & TextTime)
        return m_timeTexts[time & ~TextTime];
    std::uint64_t digits = time - 1;
    for (std::size_t i = TimeShape.size(); i-- > 0;) {
        if (TimeShape[i] == '0') {
            buffer[i] = static_cast<char>('0' + digits % 10);
            digits /= 10;
        } else {
            buffer[i] = TimeShape[i];
        }
    }
    return {buffer, sizeof buffer};
}

void DetailRowSorter::Add(const Statement& row, bool shownIsSaleTime)
{
    if (m_merging)
        throw std::logic_error("DetailRowSorter: a row added after the rows were taken");
    Record record;
    record.key = keyOf(row);
    record.shown = time(row, 3);
    record.priceNull = row.isNull(4);
    if (!record.priceNull)
        record.price = row.real(4);
    const char* programme = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), 5));
    record.programme = programmeOf(
        programme
            ? std::string_view(programme, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), 5)))
            : std::string_view());
    record.sale = shownIsSaleTime ? record.shown : time(row, 6);
    record.id = row.integer(7);
    if (m_buffer.size() == m_capacity)
        spill();
    m_buffer.push_back(record);
    ++m_count;
}

int DetailRowSorter::comparePart(std::string_view a, std::string_view b)
{
    if (!m_bytesOnly) {
        try {
            return ComparePinyin(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
        } catch (const std::runtime_error&) {
            // Without ICU's Chinese data the collation orders by bytes; so does the report.
            m_bytesOnly = true;
        }
    }
    return CompareBytes(a, b);
}

int DetailRowSorter::compareKeys(std::uint32_t a, std::uint32_t b)
{
    const Key& x = m_keys[a];
    const Key& y = m_keys[b];
    for (int c = 0; c < 3; ++c) {
        if (x.null[c] != y.null[c])
            return x.null[c] ? -1 : 1;
        if (!x.null[c])
            if (const int order = comparePart(x.part[c], y.part[c]); order != 0)
                return order;
    }
    return 0;
}

void DetailRowSorter::rank()
{
    // Keys only ever grow, and their order is total, so a run sorted by an earlier ranking is in
    // the order of every later one.
    std::vector<std::uint32_t> order(m_keys.size());
    for (std::uint32_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(),
              [this](std::uint32_t a, std::uint32_t b) { return compareKeys(a, b) < 0; });
    m_rank.assign(m_keys.size(), 0);
    for (std::uint32_t position = 0; position < order.size(); ++position)
        m_rank[order[position]] = position;
}

bool DetailRowSorter::before(const Record& a, const Record& b) const
{
    if (a.key != b.key)
        return m_rank[a.key] < m_rank[b.key];
    if (a.sale != b.sale) {
        // NULL first, then the texts by their bytes, as the column's own collation orders.
        if (a.sale == 0 || b.sale == 0)
            return a.sale == 0;
        if (!((a.sale | b.sale) & TextTime))
            return a.sale < b.sale;
        char x[19], y[19];
        if (const int order = view(a.sale, x).compare(view(b.sale, y)); order != 0)
            return order < 0;
    }
    return a.id < b.id;
}

void DetailRowSorter::sortBuffer()
{
    rank();
    std::sort(m_buffer.begin(), m_buffer.end(),
              [this](const Record& a, const Record& b) { return before(a, b); });
}

void DetailRowSorter::spill()
{
    if (!m_file) {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellor-report-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            ThrowTemporaryFileError("creating it", errno);
        // Nobody else ever needs the file: it goes with the last descriptor, also on a crash.
        ::unlink(pattern.c_str());
        m_file = ::fdopen(fd, "w+b");
        if (!m_file) {
            const int error = errno;
            ::close(fd);
            ThrowTemporaryFileError("opening it", error);
        }
    }
    sortBuffer();
    const long offset = m_runs.empty() ? 0 : m_runs.back().offset + static_cast<long>(m_runs.back().count);
    if (std::fwrite(m_buffer.data(), sizeof(Record), m_buffer.size(), m_file) != m_buffer.size())
        ThrowTemporaryFileError("writing a sorted run", errno);
    m_runs.push_back({offset, m_buffer.size()});
    m_buffer.clear();
}

void DetailRowSorter::startMerge()
{
    m_merging = true;
    sortBuffer();
    if (m_runs.empty())
        return;
    if (std::fflush(m_file) != 0)
        ThrowTemporaryFileError("writing a sorted run", errno);
    for (const Run& run : m_runs)
        m_readers.push_back(std::make_unique<RunReader>(m_file, run));
    m_readers.push_back(std::make_unique<RunReader>(m_buffer));
    std::erase_if(m_readers, [](const auto& reader) { return !reader->current(); });
    std::make_heap(m_readers.begin(), m_readers.end(),
                   [this](const auto& a, const auto& b) { return before(*b->current(), *a->current()); });
}

void DetailRowSorter::fill(const Record& record, DetailRow& row)
{
    const Key& key = m_keys[record.key];
    row.category = key.part[0];
    row.brand = key.part[1];
    row.model = key.part[2];
    row.time = view(record.shown, m_shownText);
    row.unitPrice = record.priceNull ? std::nullopt : std::optional<double>(record.price);
    row.programme = m_programmes[record.programme];
}

bool DetailRowSorter::next(DetailRow& row)
{
    if (!m_merging)
        startMerge();
    if (m_runs.empty()) {
        if (m_next == m_buffer.size())
            return false;
        fill(m_buffer[m_next++], row);
        return true;
    }
    if (m_readers.empty())
        return false;
    const auto later = [this](const auto& a, const auto& b) { return before(*b->current(), *a->current()); };
    // The reader of the smallest row sits at the front. The row is copied out before the reader moves
    // on, since moving on may read the next block over it.
    std::pop_heap(m_readers.begin(), m_readers.end(), later);
    RunReader& reader = *m_readers.back();
    m_current = *reader.current();
    fill(m_current, row);
    reader.advance();
    if (reader.current())
        std::push_heap(m_readers.begin(), m_readers.end(), later);
    else
        m_readers.pop_back();
    return true;
}

} // namespace pellor
