/*
 * Lays a QTableView over the left edge of a grid as the grid's child, showing only the grid's
 * column 0 through the same model and selection model, so it stays put when the grid scrolls
 * sideways. Two-way scroll-bar links and the grid's header resize signals keep its rows and width
 * in step. One event filter serves both viewports: for the grid's it re-places this view on
 * resize, and for its own it swallows the wheel and handles dragging a row edge. A drag sets the
 * grid's row height, and the grid's resize signal copies it back here, so the grid stays the
 * source of row heights.
 */
#include "stats/NumberColumnView.h"

#include <algorithm>
#include <cstdlib>

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

namespace pellor {

NumberColumnView::NumberColumnView(QTableView* grid) : QTableView(grid), m_grid(grid)
{
    setObjectName(QStringLiteral("NumberColumn"));
    setModel(grid->model());
    setSelectionModel(grid->selectionModel());
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(grid->selectionMode());
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setWordWrap(false);
    setStyleSheet(grid->styleSheet());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(grid->verticalHeader()->minimumSectionSize());
    verticalHeader()->setDefaultSectionSize(grid->verticalHeader()->defaultSectionSize());
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setFixedHeight(grid->horizontalHeader()->height());
    // Hides every column past the first that the model has at construction.
    for (int column = 1; column < model()->columnCount(); ++column)
        setColumnHidden(column, true);
    setColumnWidth(0, grid->columnWidth(0));

    // Rows move and grow together in both views.
    connect(grid->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    // The links do not loop, because a slider emits valueChanged only when its value actually
    // changes.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, grid->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(grid->verticalHeader(), &QHeaderView::sectionResized, this,
            [this](int row, int, int size) { setRowHeight(row, size); });
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column == 0) {
            setColumnWidth(0, size);
            place();
        }
    });
    // The grid's viewport is watched only for its resizes; events on it still pass through.
    grid->viewport()->installEventFilter(this);
    viewport()->installEventFilter(this);
    viewport()->setMouseTracking(true);
    place();
    show();
}

void NumberColumnView::place()
{
    const int frame = m_grid->frameWidth();
    // Sits inside the grid's frame, as wide as its column 0 and as tall as its header plus
    // viewport, so it covers the grid's own number column.
    setGeometry(frame, frame, m_grid->columnWidth(0),
                m_grid->viewport()->height() + m_grid->horizontalHeader()->height());
}

void NumberColumnView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Goes straight to QAbstractItemView's handling, which bypasses QTableView's own override of
    // this function.
    QAbstractItemView::currentChanged(current, previous);
}

int NumberColumnView::rowEdgeAt(int y) const
{
    // A point just below an edge lies in the next row, so the row EdgeGrip pixels higher is tried
    // first. With rows 20 px high, y = 41 gives row 1, whose edge is at 40, and 1 ≤ 3 returns 1.
    // When both lookups miss, both candidates are negative and -1 results.
    const int row = rowAt(y - EdgeGrip) >= 0 ? rowAt(y - EdgeGrip) : rowAt(y);
    for (int candidate : {row, row - 1}) {
        if (candidate < 0)
            continue;
        const int edge = rowViewportPosition(candidate) + rowHeight(candidate);
        if (std::abs(y - edge) <= EdgeGrip)
            return candidate;
    }
    return -1;
}

bool NumberColumnView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->viewport()) {
        if (event->type() == QEvent::Resize)
            place();
        return QTableView::eventFilter(watched, event);
    }
    if (watched != viewport())
        return QTableView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        // The page moves by the paging panes only, as in the grid beside it.
        return true;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int row = rowEdgeAt(mouse->position().toPoint().y());
        if (mouse->button() == Qt::LeftButton && row >= 0) {
            m_resizingRow = row;
            m_pressY = mouse->position().toPoint().y();
            m_pressHeight = rowHeight(row);
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int y = mouse->position().toPoint().y();
        if (m_resizingRow >= 0) {
            // The height follows the drag distance from the press but never goes below the grid's
            // minimum section size. Dragging up 50 px from a 20 px row gives that minimum.
            const int height =
                std::max(m_grid->verticalHeader()->minimumSectionSize(), m_pressHeight + y - m_pressY);
            m_grid->setRowHeight(m_resizingRow, height);
            return true;
        }
        if (rowEdgeAt(y) >= 0)
            viewport()->setCursor(Qt::SplitVCursor);
        else
            viewport()->unsetCursor();
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_resizingRow >= 0) {
            m_resizingRow = -1;
            return true;
        }
        break;
    default:
        break;
    }
    return QTableView::eventFilter(watched, event);
}

} // namespace pellor
