#pragma once

#include <QTableView>

namespace pellor {

// The grid's number column, laid over the grid's own: it stays in place while the other columns
// scroll sideways, follows the grid's rows up and down, and lets the user resize a row by dragging
// its lower edge, as in the fixed column of the grid the users know. It shares the grid's model
// and selection, so a click on a number selects that row.
class NumberColumnView : public QTableView
{
    Q_OBJECT
public:
    explicit NumberColumnView(QTableView* grid);

    // Distance in pixels from a row's lower edge within which a press starts resizing it.
    static constexpr int EdgeGrip = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // It never has the focus: it tells a screen reader of no current cell (the list beside it does).
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void place();
    // The row whose lower edge is at viewport height y, or -1.
    int rowEdgeAt(int y) const;

    QTableView* m_grid;
    int m_resizingRow = -1;
    int m_pressY = 0;
    int m_pressHeight = 0;
};

} // namespace pellor
