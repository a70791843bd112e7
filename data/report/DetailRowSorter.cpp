/*
 * Sorts the rows of a detail report by category, brand and model under comparePart, then by sale
 * time, then by id, without holding them all in memory. Add packs each statement row into a Record
 * whose texts live in dictionaries kept per run. When a run's estimated bytes reach the capacity,
 * spill sorts that run and appends it, texts inline, to an unlinked temporary file. The first call
 * to next ends adding: it sorts the last run and, if any run was spilled, merges all runs through
 * one RunReader each. It takes every run at the smallest key, then the earliest row among them.
 */
#include "data/report/DetailRowSorter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <sqlite3.h>
#include <unistd.h>

#include "data/db/PinyinCollation.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

namespace {

// The digit places are the '0's, and every other byte must match exactly; its 19 bytes size the
// char[19] buffers that view fills.
constexpr std::string_view TimeShape = "0000-00-00 00:00:00";

// A run is read back from the file this many bytes at a time.
constexpr std::size_t ReadBlock = 64 * 1024;
// What a run's dictionary costs beside its texts: the entry, its probe in the hash map and the
// map's node, roughly.
constexpr std::size_t EntryOverhead = 128;

// Marks of a row in the temporary file, in its `key` field; what they say follows the row.
constexpr std::uint32_t NewKey = 1;       // the row's three texts: its key differs from the row before
constexpr std::uint32_t NewProgramme = 2; // the row's 销售类型
constexpr std::uint32_t ShownIsSale = 4;  // the shown time is the sale time's text

int CompareBytes(std::string_view a, std::string_view b)
{
    const int common = a.compare(b);
    return common < 0 ? -1 : (common > 0 ? 1 : 0);
}

// For example, the columns ("ab", "c") and ("a", "bc") get the prefixes 2 then 1 against 1 then 2,
// and NULL differs from an empty text by -1 against 0.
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
    // The digits alone can be 0, as for "0000-00-00 00:00:00", so the +1 keeps every packed time
    // above 0, the value that means NULL here. Packed times order as their texts do, since the
    // digits sit in the same places and the separators are fixed.
    return packed + 1;
}

// The message names the temporary folder, the step and the system's text for error; the folder and
// error also go to WriteFailureReason.
[[noreturn]] void ThrowTemporaryFileError(const std::string& what, int error)
{
    const std::string folder = std::filesystem::temp_directory_path().string();
    throw ReportError("cannot sort the report's rows in a temporary file in " + folder + ": " + what + ": " +
                          std::strerror(error),
                      WriteFailureReason(folder, error));
}

} // namespace

// The rows of one sorted run in order, from the temporary file or from the run still in memory.
// The row at the front is held with its own texts, so that it stays whole while other runs are read.
class DetailRowSorter::RunReader
{
public:
    // Reads a spilled run from its byte range in the shared file. The first row is read at once,
    // so done, record and key hold right after construction.
    RunReader(DetailRowSorter& sorter, const Run& run)
        : m_sorter(sorter), m_file(sorter.m_file), m_offset(run.offset), m_left(run.bytes)
    {
        advance();
    }
    // Reads the current in-memory run, m_buffer, which must already be sorted, and looks its texts
    // up in the sorter's current dictionaries.
    explicit RunReader(DetailRowSorter& sorter) : m_sorter(sorter), m_memory(true) { advance(); }

    bool done() const { return m_done; }
    // Whether the row at the front has another key than the one before it.
    bool keyChanged() const { return m_keyChanged; }
    const Record& record() const { return m_record; }
    const Key& key() const { return m_key; }
    const std::string& programme() const { return m_programme; }
    std::string_view saleText() const { return m_sale; }
    // A shown time equal to the sale time has its text only in m_sale: spill writes it once, and
    // advanceInMemory leaves m_shown untouched.
    std::string_view shownText() const { return m_record.shown == m_record.sale ? m_sale : m_shown; }

    void advance()
    {
        if (m_memory)
            advanceInMemory();
        else
            advanceInFile();
    }

    // By sale time (NULL first, then as the texts order by their bytes), then by id. A text's place
    // in its run's list means nothing beside another run's, so texts are always compared as texts.
    bool before(const RunReader& other) const
    {
        const std::uint64_t a = m_record.sale, b = other.m_record.sale;
        if (a == 0 || b == 0) {
            if (a != b)
                return a == 0;
        } else if ((a | b) & TextTime) {
            char x[19], y[19];
            // A text time comes from this reader's own m_sale, because in a file run the TextTime
            // index points into a dictionary that has since been cleared.
            const std::string_view left = (a & TextTime) ? std::string_view(m_sale) : m_sorter.view(a, x);
            const std::string_view right =
                (b & TextTime) ? std::string_view(other.m_sale) : m_sorter.view(b, y);
            if (const int order = left.compare(right); order != 0)
                return order < 0;
        } else if (a != b) {
            return a < b;
        }
        return m_record.id < other.m_record.id;
    }

private:
    void advanceInMemory()
    {
        const std::vector<Record>& rows = m_sorter.m_buffer;
        if (m_index == rows.size()) {
            m_done = true;
            return;
        }
        const Record& row = rows[m_index++];
        // The first row always counts as a new key. Later rows compare key ids, and the run's
        // dictionary gives each distinct key exactly one id.
        m_keyChanged = m_index == 1 || row.key != m_record.key;
        if (m_keyChanged)
            m_key = m_sorter.m_keys[row.key];
        if (m_index == 1 || row.programme != m_record.programme)
            m_programme = m_sorter.m_programmes[row.programme];
        if (row.sale & TextTime)
            m_sale = m_sorter.m_timeTexts[row.sale & ~TextTime];
        if ((row.shown & TextTime) && row.shown != row.sale)
            m_shown = m_sorter.m_timeTexts[row.shown & ~TextTime];
        m_record = row;
    }

    void advanceInFile()
    {
        // A file run is finished once its byte range is used up and the last block is consumed.
        if (m_left == 0 && m_position == m_block.size()) {
            m_done = true;
            return;
        }
        Record row;
        take(&row, sizeof row);
        // In a file run, the key field holds the marks that spill wrote, not a key id, and
        // programme holds 0; key() and programme() give the texts instead.
        const std::uint32_t marks = row.key;
        m_keyChanged = (marks & NewKey) != 0;
        if (m_keyChanged)
            for (int c = 0; c < 3; ++c) {
                std::int32_t length = 0;
                take(&length, sizeof length);
                // A negative length marks a NULL part, and its text is left empty.
                m_key.null[c] = length < 0;
                takeText(m_key.part[c], length < 0 ? 0 : static_cast<std::size_t>(length));
            }
        if (marks & NewProgramme)
            takeText(m_programme);
        if (row.sale & TextTime)
            takeText(m_sale);
        // The mark restores shown == sale, so shownText returns m_sale.
        if (marks & ShownIsSale)
            row.shown = row.sale;
        else if (row.shown & TextTime)
            takeText(m_shown);
        m_record = row;
    }

    void takeText(std::string& text)
    {
        std::uint32_t length = 0;
        take(&length, sizeof length);
        takeText(text, length);
    }
    void takeText(std::string& text, std::size_t length)
    {
        text.resize(length);
        take(text.data(), length);
    }

    // Copies across block boundaries, refilling as often as needed, since a Record may straddle
    // two blocks.
    void take(void* into, std::size_t bytes)
    {
        auto* out = static_cast<char*>(into);
        while (bytes > 0) {
            if (m_position == m_block.size())
                refill();
            const std::size_t n = std::min(bytes, m_block.size() - m_position);
            std::memcpy(out, m_block.data() + m_position, n);
            m_position += n;
            out += n;
            bytes -= n;
        }
    }

    void refill()
    {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ReadBlock, m_left));
        // The run's range ran out while bytes were still wanted, so the row is cut short; this is
        // reported as an I/O error.
        if (n == 0)
            ThrowTemporaryFileError("reading a sorted run back", EIO);
        m_block.resize(n);
        m_position = 0;
        std::size_t done = 0;
        while (done < n) {
            // pread at the run's own offset leaves the stream's position alone, so every reader
            // shares m_file. An EINTR is retried, and reading 0 bytes before n counts as an I/O
            // error.
            const ssize_t got =
                ::pread(fileno(m_file), m_block.data() + done, n - done, static_cast<off_t>(m_offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                ThrowTemporaryFileError("reading a sorted run back", got < 0 ? errno : EIO);
            done += static_cast<std::size_t>(got);
        }
        m_offset += n;
        m_left -= n;
    }

    DetailRowSorter& m_sorter;
    std::FILE* m_file = nullptr;
    std::uint64_t m_offset = 0, m_left = 0;
    std::vector<char> m_block;
    std::size_t m_position = 0;
    bool m_memory = false;
    std::size_t m_index = 0;

    bool m_done = false;
    bool m_keyChanged = false;
    Record m_record;
    Key m_key;
    std::string m_programme, m_sale, m_shown;
};

// A capacity of 0 becomes 1. Then each Add after the first spills, so every run holds one row.
DetailRowSorter::DetailRowSorter(std::size_t runBytes) : m_capacity(std::max<std::size_t>(1, runBytes))
{
    // Reserving touches no memory; the run's rows fill it as they come.
    m_buffer.reserve(m_capacity / sizeof(Record) + 1);
}

// Closing the stream also closes its descriptor, and that frees the unlinked file.
DetailRowSorter::~DetailRowSorter()
{
    if (m_file)
        std::fclose(m_file);
}

// Gives the run-local id of the row's first three columns, adding a dictionary entry the first
// time a key is seen. m_probe is reused for every row.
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
    // The probe is counted twice, once as the map's key and once as the key's texts, plus
    // EntryOverhead.
    m_runBytes += EntryOverhead + 2 * m_probe.size();
    return id;
}

// Gives a 销售类型 text its run-local id the same way. A NULL text is stored as empty, so it shares an
// id with an empty 销售类型.
std::uint32_t DetailRowSorter::programmeOf(std::string_view text)
{
    m_probe.assign(text);
    if (const auto found = m_programmeIds.find(m_probe); found != m_programmeIds.end())
        return found->second;
    const auto id = static_cast<std::uint32_t>(m_programmes.size());
    m_programmes.push_back(m_probe);
    m_programmeIds.emplace(m_probe, id);
    m_runBytes += EntryOverhead + 2 * m_probe.size();
    return id;
}

// Encodes a time column as 0 for NULL, the packed number for the exact shape, or else TextTime
// with the index of its text in m_timeTexts. These texts are not shared, so each one adds its size
// to the run's cost.
std::uint64_t DetailRowSorter::time(const Statement& row, int column)
{
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), column));
    if (!text)
        return 0;
    const std::string_view view(text, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), column)));
    if (const std::uint64_t packed = PackedTime(view))
        return packed;
    m_timeTexts.emplace_back(view);
    m_runBytes += sizeof(std::string) + view.size();
    return TextTime | (m_timeTexts.size() - 1);
}

// Turns an encoded time back into text: empty for NULL, the stored text for TextTime, or else
// digits and separators written right to left into buffer. The view lasts only as long as buffer
// and m_timeTexts.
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

// shownIsSaleTime means column 3 already is the sale time. Column 6 is then not read, and both
// fields share one encoding, which lets spill mark ShownIsSale.
void DetailRowSorter::Add(const Statement& row, bool shownIsSaleTime)
{
    if (m_merging)
        throw std::logic_error("DetailRowSorter: a row added after the rows were taken");
    // The run is full: it goes to the file before this row's texts join a dictionary of its own.
    if (!m_buffer.empty() && m_runBytes >= m_capacity)
        spill();
    // Columns are read by position: 0 to 2 are the key, 3 the shown time, 4 the price, 5 the 销售类型,
    // 6 the sale time and 7 the id.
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
    m_buffer.push_back(record);
    // The Record's own size joins the estimate, so a run whose texts all repeat still fills up and
    // spills.
    m_runBytes += sizeof(Record);
    ++m_count;
}

int DetailRowSorter::comparePart(std::string_view a, std::string_view b)
{
    // The collation ties no two distinct texts, so equal bytes are the only equal texts.
    if (a == b)
        return 0;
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

int DetailRowSorter::compareKeys(const Key& x, const Key& y)
{
    for (int c = 0; c < 3; ++c) {
        if (x.null[c] != y.null[c])
            return x.null[c] ? -1 : 1;
        if (!x.null[c])
            if (const int order = comparePart(x.part[c], y.part[c]); order != 0)
                return order;
    }
    return 0;
}

// Sorts the key ids once, so sortBuffer compares two integers instead of collating texts. Keys in
// the order 2, 0, 1 give m_rank[2] = 0, m_rank[0] = 1 and m_rank[1] = 2.
void DetailRowSorter::rank()
{
    std::vector<std::uint32_t> order(m_keys.size());
    for (std::uint32_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(),
              [this](std::uint32_t a, std::uint32_t b) { return compareKeys(m_keys[a], m_keys[b]) < 0; });
    m_rank.assign(m_keys.size(), 0);
    for (std::uint32_t position = 0; position < order.size(); ++position)
        m_rank[order[position]] = position;
}

// Orders two records of the current run: by key rank, which rank must have filled, then by sale
// time as RunReader::before does, then by id.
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

// Empties the run and its dictionaries; m_runs, the file and m_count stay, since they span runs.
void DetailRowSorter::clearRun()
{
    m_buffer.clear();
    m_keys.clear();
    m_keyIds.clear();
    m_rank.clear();
    m_programmes.clear();
    m_programmeIds.clear();
    m_timeTexts.clear();
    m_runBytes = 0;
}

// Writes collect in m_spillBuffer and reach the stream once it holds ReadBlock bytes; m_fileBytes
// counts only what fwrite has taken.
void DetailRowSorter::writeSpilled(const void* data, std::size_t bytes)
{
    m_spillBuffer.append(static_cast<const char*>(data), bytes);
    if (m_spillBuffer.size() < ReadBlock)
        return;
    if (std::fwrite(m_spillBuffer.data(), 1, m_spillBuffer.size(), m_file) != m_spillBuffer.size())
        ThrowTemporaryFileError("writing a sorted run", errno);
    m_fileBytes += m_spillBuffer.size();
    m_spillBuffer.clear();
}

// Sorts the current run and appends it to the temporary file, which is created on the first spill.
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
    // The run starts at the file's logical end, which is the bytes already written plus those
    // still buffered.
    const std::uint64_t offset = m_fileBytes + m_spillBuffer.size();
    const auto writeText = [this](std::string_view text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        writeSpilled(&length, sizeof length);
        writeSpilled(text.data(), text.size());
    };
    for (std::size_t i = 0; i < m_buffer.size(); ++i) {
        const Record& row = m_buffer[i];
        // Key and 销售类型 texts are written only when they differ from the row before, so in a sorted
        // run each stretch of equal keys stores its key once.
        const bool newKey = i == 0 || row.key != m_buffer[i - 1].key;
        const bool newProgramme = i == 0 || row.programme != m_buffer[i - 1].programme;
        const bool shownIsSale = row.shown == row.sale;
        // The copy carries the marks in key and 0 in programme. The times keep their encoding, so
        // a reader still sees the TextTime bit.
        Record spilled = row;
        spilled.key =
            (newKey ? NewKey : 0) | (newProgramme ? NewProgramme : 0) | (shownIsSale ? ShownIsSale : 0);
        spilled.programme = 0;
        writeSpilled(&spilled, sizeof spilled);
        if (newKey) {
            const Key& key = m_keys[row.key];
            for (int c = 0; c < 3; ++c) {
                // A NULL part gets length -1 and writes no bytes, because its text is empty.
                const std::int32_t length = key.null[c] ? -1 : static_cast<std::int32_t>(key.part[c].size());
                writeSpilled(&length, sizeof length);
                writeSpilled(key.part[c].data(), key.part[c].size());
            }
        }
        if (newProgramme)
            writeText(m_programmes[row.programme]);
        if (row.sale & TextTime)
            writeText(m_timeTexts[row.sale & ~TextTime]);
        if (!shownIsSale && (row.shown & TextTime))
            writeText(m_timeTexts[row.shown & ~TextTime]);
    }
    m_runs.push_back({offset, m_fileBytes + m_spillBuffer.size() - offset});
    clearRun();
}

// Checks the three parts byte for byte. Since comparePart ties only equal bytes, this agrees with
// compareKeys returning 0.
bool DetailRowSorter::sameKey(const Key& x, const Key& y)
{
    for (int c = 0; c < 3; ++c)
        if (x.null[c] != y.null[c] || x.part[c] != y.part[c])
            return false;
    return true;
}

// Used as the less-than of a max-heap, this puts the smallest key at the heap's front.
bool DetailRowSorter::laterKey(const RunReader& a, const RunReader& b)
{
    return compareKeys(a.key(), b.key()) > 0;
}

// Ends adding and prepares the output. With no spilled run it only sorts the buffer, and next
// reads the buffer in place.
void DetailRowSorter::startMerge()
{
    m_merging = true;
    sortBuffer();
    if (m_runs.empty())
        return;
    // The buffered tail of the last run is written and the stream flushed before any pread can see
    // those bytes.
    if (!m_spillBuffer.empty()) {
        if (std::fwrite(m_spillBuffer.data(), 1, m_spillBuffer.size(), m_file) != m_spillBuffer.size())
            ThrowTemporaryFileError("writing a sorted run", errno);
        m_fileBytes += m_spillBuffer.size();
        m_spillBuffer = std::string();
    }
    if (std::fflush(m_file) != 0)
        ThrowTemporaryFileError("writing a sorted run", errno);
    for (const Run& run : m_runs)
        m_readers.push_back(std::make_unique<RunReader>(*this, run));
    m_readers.push_back(std::make_unique<RunReader>(*this));
    for (const auto& reader : m_readers)
        if (!reader->done())
            m_laterKeys.push_back(reader.get());
    std::make_heap(m_laterKeys.begin(), m_laterKeys.end(),
                   [this](const RunReader* a, const RunReader* b) { return laterKey(*a, *b); });
}

// Used only when nothing was spilled, so the record's ids index the current dictionaries directly.
void DetailRowSorter::fill(const Record& record, DetailRow& row)
{
    const Key& key = m_keys[record.key];
    row.category = key.part[0];
    row.brand = key.part[1];
    row.model = key.part[2];
    // A packed time is written into the member m_shownText, not a local buffer, so its text
    // outlasts this call.
    row.time = view(record.shown, m_shownText);
    row.unitPrice = record.priceNull ? std::nullopt : std::optional<double>(record.price);
    row.programme = m_programmes[record.programme];
}

// Gives the next row in order and false after the last one. The first call starts the merge, and
// after it Add throws.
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
    const auto laterRow = [](const RunReader* a, const RunReader* b) { return b->before(*a); };
    const auto laterKey = [this](const RunReader* a, const RunReader* b) { return this->laterKey(*a, *b); };
    // The run of the row given last moves on only now, so that the row's texts lived until this call.
    // Its next row keeps to the smallest key, or goes among the later keys: a run is in order, so its
    // next key is past every key given so far.
    if (RunReader* last = std::exchange(m_last, nullptr)) {
        last->advance();
        if (!last->done() && !last->keyChanged()) {
            m_sameKey.push_back(last);
            std::push_heap(m_sameKey.begin(), m_sameKey.end(), laterRow);
        } else if (!last->done()) {
            m_laterKeys.push_back(last);
            std::push_heap(m_laterKeys.begin(), m_laterKeys.end(), laterKey);
        }
    }
    // m_sameKey holds the readers whose front row has the current key, in a heap by sale time and
    // id; m_laterKeys holds the rest, in a heap by key.
    if (m_sameKey.empty()) {
        // The smallest key of all runs: every run at it comes forward, to be merged by time and id.
        if (m_laterKeys.empty())
            return false;
        do {
            std::pop_heap(m_laterKeys.begin(), m_laterKeys.end(), laterKey);
            m_sameKey.push_back(m_laterKeys.back());
            m_laterKeys.pop_back();
        } while (!m_laterKeys.empty() && sameKey(m_laterKeys.front()->key(), m_sameKey.front()->key()));
        std::make_heap(m_sameKey.begin(), m_sameKey.end(), laterRow);
    }
    std::pop_heap(m_sameKey.begin(), m_sameKey.end(), laterRow);
    RunReader& reader = *m_sameKey.back();
    m_sameKey.pop_back();
    m_last = &reader;
    const Record& record = reader.record();
    const Key& key = reader.key();
    row.category = key.part[0];
    row.brand = key.part[1];
    row.model = key.part[2];
    // A file run's TextTime index points into a cleared dictionary, so text times come from the
    // reader's own copy; packed times are written into m_shownText.
    row.time = (record.shown & TextTime) ? reader.shownText() : view(record.shown, m_shownText);
    row.unitPrice = record.priceNull ? std::nullopt : std::optional<double>(record.price);
    row.programme = reader.programme();
    return true;
}

} // namespace pellor
