/*
 * The model behind the statistics grid holds one page of rows plus each header's HTML fragment and
 * plain text, and answers the view's display, background, font and header roles. setRows swaps the
 * rows inside a model reset, and setHeaders fills header columns 1 to 7 and then signals the
 * header. data and cell share one mapping: grid row 0 is the header and grid row i is model row i
 * − 1.
 */
#include "stats/StatGridModel.h"

#include <QTextDocumentFragment>

namespace pellor {

namespace {

QString HeaderFragment(const char* title)
{
    // The title is wrapped in subscript, centred, bold HTML; setHeaders later strips this back to
    // its plain text for the display role.
    return QStringLiteral("<SUB><p align=\"center\"> <b>") + QString::fromUtf8(title) +
           QStringLiteral("</b></p></SUB>");
}

} // namespace

const QColor FixedCellColour(0xec, 0xe9, 0xd8);

QStringList StatGridHeaderFragments()
{
    return {HeaderFragment("销售时间"), HeaderFragment("商品种类"), HeaderFragment("商品品牌"),
            HeaderFragment("商品型号"), HeaderFragment("销售单价"), HeaderFragment("销售类型"),
            HeaderFragment("退货日期")};
}

std::optional<QColor> AdvStringGridMainGetCellColor(int gridRow, int column)
{
    // Only even grid rows from 2 upward are banded, and column 0 never is: model row 1 is grid row
    // 2 and is coloured, while model row 0 (grid row 1) is not.
    if (column > 0 && gridRow >= 2 && gridRow % 2 == 0)
        return QColor(233, 204, 174);
    return std::nullopt;
}

// The model starts with one empty row, as setRows keeps it after an empty result. Both header
// lists get ColumnCount entries so every column can be indexed.
StatGridModel::StatGridModel(QObject* parent) : QAbstractTableModel(parent), m_rows(1)
{
    for (int i = 0; i < ColumnCount; ++i) {
        m_headers << QString();
        m_headerTexts << QString();
    }
    m_headerFont = QFont(QStringLiteral("宋体"));
    m_headerFont.setPixelSize(13);
    m_headerFont.setBold(true);
}

void StatGridModel::setRows(std::vector<StatGridRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    if (m_rows.empty())
        m_rows.resize(1);
    endResetModel();
}

void StatGridModel::setHeaders(const QStringList& fragments)
{
    for (int column = 1; column < ColumnCount; ++column) {
        // Fragment k goes to column k + 1. With fewer than seven fragments, the remaining columns
        // become empty strings.
        const QString fragment = column - 1 < fragments.size() ? fragments[column - 1] : QString();
        m_headers[column] = fragment;
        // The header renders the fragment the way the users know it: its text, bold and centred.
        m_headerTexts[column] = QTextDocumentFragment::fromHtml(fragment).toPlainText().trimmed();
    }
    emit headerDataChanged(Qt::Horizontal, 1, ColumnCount - 1);
}

int StatGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int StatGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StatGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(m_rows[index.row()][index.column()]);
    case Qt::BackgroundRole:
        if (index.column() == 0)
            return FixedCellColour;
        // The banding function counts grid rows, and the header is grid row 0, so the model row is
        // shifted up by one.
        if (auto colour = AdvStringGridMainGetCellColor(index.row() + 1, index.column()))
            return *colour;
        return {};
    case Qt::FontRole:
        // The number column is a fixed column: it looks like the header.
        if (index.column() == 0)
            return m_headerFont;
        return {};
    default:
        return {};
    }
}

QVariant StatGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside 0..7 get the base class's answer.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return m_headerTexts[section];
    case HeaderHtmlRole:
        return m_headers[section];
    case Qt::FontRole:
        return m_headerFont;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
        return {};
    }
}

QString StatGridModel::cell(int gridRow, int column) const
{
    if (column < 0 || column >= ColumnCount)
        return {};
    if (gridRow == 0)
        return m_headers[column];
    // Data rows run from grid row 1 to the row count, so grid row n maps to m_rows[n − 1].
    if (gridRow < 1 || gridRow > static_cast<int>(m_rows.size()))
        return {};
    return QString::fromStdString(m_rows[gridRow - 1][column]);
}

} // namespace pellor
