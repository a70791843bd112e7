#pragma once

#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>

#include "data/stat/StatQueries.h"

namespace pellor {

// The statistics grid's cells. Grid row 0 is the header row (the view's header) and grid row i ≥ 1
// is model row i − 1; column 0 is the running number.
class StatGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = 8;
    // The header fragment a header cell holds; the header shows it rendered (bold, centred).
    static constexpr int HeaderHtmlRole = Qt::UserRole + 1;

    explicit StatGridModel(QObject* parent = nullptr);

    // Replaces every data row. No rows still leave one empty data row, so the grid never shows a
    // bare header.
    void setRows(std::vector<StatGridRow> rows);
    // Header cells 1 to 7; cell 0 stays empty.
    void setHeaders(const QStringList& fragments);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Cell text by grid coordinates (row 0: header fragment).
    QString cell(int gridRow, int column) const;

private:
    std::vector<StatGridRow> m_rows;
    QStringList m_headers;
    QStringList m_headerTexts;
    QFont m_headerFont;
};

// Background of the fixed cells: the header row and the number column.
extern const QColor FixedCellColour;

// The grid's header fragments for columns 1 to 7.
QStringList StatGridHeaderFragments();

// The banding of the grid: data rows 2, 4, 6, … in columns 1 to 7 get RGB(233, 204, 174); every
// other cell keeps the grid's colours (no value).
std::optional<QColor> AdvStringGridMainGetCellColor(int gridRow, int column);

} // namespace pellor
