/*
 * Draws a caption band over a column of fixed-height rows and turns mouse and keyboard input into
 * itemClicked. The mouse moves a hover index and the keyboard a current index, and setItems resets
 * both. itemRect, itemAt and contentHeight each find row positions by counting visible items from
 * the top. On first construction an accessibility factory is installed that shows the group as a
 * list. Its children are only the visible items with a caption, each backed by a
 * GroupItemAccessible that is kept in Qt's interface registry.
 */
#include "widgets/GroupBar.h"

#include <map>
#include <vector>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>

namespace pellor {

namespace {

// One item of a group as assistive technology sees it: a list item named by its caption, with a
// press action.
class GroupItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // The group is held through a QPointer, so the interface becomes invalid once the widget is
    // deleted. The index may also fall outside the list after setItems replaces it, which isValid
    // checks.
    GroupItemAccessible(GroupBar* group, int index) : m_group(group), m_index(index) {}

    // Negative indexes do not reach here: callers pass only entries of namedItems or a current
    // item of at least 0.
    bool isValid() const override { return m_group && m_index < static_cast<int>(m_group->items().size()); }
    // Items are not QObjects, so there is no object to report.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_group ? m_group->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_group); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && isValid() ? m_group->items()[m_index].Caption : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect row = m_group->itemRect(m_index);
        // The row is mapped to screen coordinates, as assistive technology expects. A hidden item
        // gives a zero-sized rectangle.
        return QRect(m_group->mapToGlobal(row.topLeft()), row.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        const GroupBar::Item& item = m_group->items()[m_index];
        // The item counts as invisible when it or the whole group is hidden. Focusable and
        // selectable follow the same isClickable test the keyboard uses.
        state.invisible = !item.Visible || !m_group->isVisible();
        state.disabled = !item.enabled;
        state.focusable = m_group->isClickable(m_index);
        state.focused = m_group->hasFocus() && m_group->currentItem() == m_index;
        state.selectable = state.focusable;
        state.selected = m_group->currentItem() == m_index;
        return state;
    }
    QVector<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override
    {
        return {};
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        // An assistive press has the same effect as a click, but only on items that isClickable
        // accepts.
        if (action == pressAction() && isValid() && m_group->isClickable(m_index))
            emit m_group->itemClicked(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<GroupBar> m_group;
    int m_index;
};

// A group as a list named by its caption, with one child for each item that shows a caption (an
// empty row or a hidden item is nothing to a screen reader).
class GroupAccessible : public QAccessibleWidget
{
public:
    explicit GroupAccessible(GroupBar* group) : QAccessibleWidget(group, QAccessible::List) {}

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? group()->Caption() : QAccessibleWidget::text(kind);
    }
    // The children are recomputed from the items on every call, so they follow setItems without
    // any cache to update.
    int childCount() const override { return static_cast<int>(namedItems().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const std::vector<int> items = namedItems();
        if (index < 0 || index >= static_cast<int>(items.size()))
            return nullptr;
        return itemInterface(items[index]);
    }
    // Matching by pointer works because itemInterface returns the same registered interface for an
    // item until the registry drops it.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const std::vector<int> items = namedItems();
        for (int i = 0; i < static_cast<int>(items.size()); ++i)
            if (itemInterface(items[i]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        const int current = group()->currentItem();
        // currentItem is an index into all items, which is what itemInterface expects, not a child
        // position.
        return group()->hasFocus() && current >= 0 ? itemInterface(current) : nullptr;
    }

private:
    GroupBar* group() const { return static_cast<GroupBar*>(widget()); }
    std::vector<int> namedItems() const
    {
        std::vector<int> items;
        const auto& all = group()->items();
        for (int i = 0; i < static_cast<int>(all.size()); ++i)
            if (all[i].Visible && !all[i].Caption.isEmpty())
                items.push_back(i);
        return items;
    }
    // The items are no objects: the registry keeps one interface for each, made when first asked for.
    QAccessibleInterface* itemInterface(int item) const
    {
        // If the registry has dropped the stored Id, accessibleInterface returns null and a fresh
        // interface is made and stored under the item's index.
        if (const auto known = m_items.find(item); known != m_items.end())
            if (QAccessibleInterface* existing = QAccessible::accessibleInterface(known->second))
                return existing;
        auto* made = new GroupItemAccessible(group(), item);
        m_items[item] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    mutable std::map<int, QAccessible::Id> m_items;
};

// Only the GroupBar class name gets the custom list interface; for any other name the factory
// returns null, leaving Qt to its own choice.
QAccessibleInterface* GroupAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(GroupBar::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new GroupAccessible(static_cast<GroupBar*>(object));
    return nullptr;
}

} // namespace

GroupBar::GroupBar(const QString& name, QWidget* parent) : QWidget(parent)
{
    // A function-local static runs the installation once per process, on the first GroupBar
    // constructed.
    static const bool FactoryInstalled = [] {
        QAccessible::installFactory(GroupAccessibleFactory);
        return true;
    }();
    (void)FactoryInstalled;
    setObjectName(name);
    setMouseTracking(true);
    // Tab reaches the group but a mouse click does not focus it.
    setFocusPolicy(Qt::TabFocus);
    m_captionFont = QFont(QStringLiteral("宋体"));
    m_captionFont.setPixelSize(12);
    m_captionFont.setBold(true);
    m_itemFont = QFont(QStringLiteral("Verdana"));
    m_itemFont.setPixelSize(11);
    // Item captions are Chinese: Verdana has no such glyphs, so they come from the CJK stand-in.
    m_itemFont.setFamilies({QStringLiteral("Verdana"), QStringLiteral("宋体")});
}

void GroupBar::setCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

// Old indexes may point into a different list, so hover and current are cleared. With focus, the
// first clickable item becomes current; without focus, current stays -1 until focusInEvent picks
// one.
void GroupBar::setItems(std::vector<Item> items)
{
    m_items = std::move(items);
    m_hover = -1;
    m_current = -1;
    if (hasFocus())
        setCurrent(clickableFrom(-1, 1));
    update();
}

bool GroupBar::isClickable(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return false;
    const Item& item = m_items[index];
    return item.Visible && item.enabled && !item.Caption.isEmpty();
}

// Example: items [A, disabled B, C] from 0 with step 1 skip B and give 2. From 2 with step 1 the
// loop runs off the end and returns 2, so Down on the last item stays there. From -1 with nothing
// clickable the result is -1.
int GroupBar::clickableFrom(int from, int step) const
{
    for (int i = from + step; i >= 0 && i < static_cast<int>(m_items.size()); i += step) {
        if (isClickable(i))
            return i;
    }
    return from;
}

void GroupBar::setCurrent(int index)
{
    // The early return keeps repeated key presses on the same item from sending repeated focus
    // events.
    if (index == m_current)
        return;
    m_current = index;
    update();
    if (index >= 0 && hasFocus() && QAccessible::isActive()) {
        // Children are the items that show a caption: the current one is among them.
        int child = 0;
        // Example: items [visible "A", hidden "B", visible with empty caption, visible "D"] with
        // index 3 count only A, giving child 1.
        for (int i = 0; i < index; ++i)
            child += m_items[i].Visible && !m_items[i].Caption.isEmpty() ? 1 : 0;
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(child);
        QAccessible::updateAccessibility(&focus);
    }
}

void GroupBar::keyPressEvent(QKeyEvent* event)
{
    // Any modifier other than the keypad one passes the key on, so Tab, Shift+Tab and shortcuts
    // keep working, while keypad arrows and Enter still navigate.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int count = static_cast<int>(m_items.size());
    switch (event->key()) {
    case Qt::Key_Up:
        // With no current item, the search starts at count, one past the end, so Up lands on the
        // last clickable item.
        setCurrent(clickableFrom(m_current < 0 ? count : m_current, -1));
        break;
    case Qt::Key_Down:
        setCurrent(clickableFrom(m_current, 1));
        break;
    case Qt::Key_Home:
        setCurrent(clickableFrom(-1, 1));
        break;
    case Qt::Key_End:
        setCurrent(clickableFrom(count, -1));
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Auto-repeat is ignored, so holding Enter clicks once.
        if (!event->isAutoRepeat() && isClickable(m_current))
            emit itemClicked(m_current);
        break;
    default:
        QWidget::keyPressEvent(event);
        // Returning here leaves the event unaccepted by this widget, so the base class decides
        // what to do with it.
        return;
    }
    event->accept();
}

void GroupBar::focusInEvent(QFocusEvent* event)
{
    // The previous current item is kept if it is still clickable; otherwise the keyboard starts at
    // the first clickable item.
    if (!isClickable(m_current))
        m_current = clickableFrom(-1, 1);
    update();
    QWidget::focusInEvent(event);
}

void GroupBar::focusOutEvent(QFocusEvent* event)
{
    // The highlight and dotted frame are drawn only while the group has focus, so losing focus
    // needs a repaint. m_current is kept so that returning focus resumes on the same item.
    update();
    QWidget::focusOutEvent(event);
}

QRect GroupBar::itemRect(int index) const
{
    // The top is 30 plus 25 for each visible item before this one. Example: for index 2 with item
    // 1 hidden, the top is 30 + 25 = 55.
    if (index < 0 || index >= static_cast<int>(m_items.size()) || !m_items[index].Visible)
        return {};
    int top = CaptionHeight;
    for (int i = 0; i < index; ++i) {
        if (m_items[i].Visible)
            top += ItemHeight;
    }
    return QRect(0, top, width(), ItemHeight);
}

int GroupBar::itemAt(QPoint pos) const
{
    // Example: y = 60 with all items visible misses the first row (30 to 54) and lands in the
    // second (55 to 79), so the result is 1. Points below the last row give -1.
    if (pos.y() < CaptionHeight || pos.x() < 0 || pos.x() >= width())
        return -1;
    int top = CaptionHeight;
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        if (!m_items[i].Visible)
            continue;
        if (pos.y() < top + ItemHeight)
            return i;
        top += ItemHeight;
    }
    return -1;
}

int GroupBar::contentHeight() const
{
    // Example: three visible items need 30 + 3 × 25 = 105 pixels.
    int height = CaptionHeight;
    for (const Item& item : m_items) {
        if (item.Visible)
            height += ItemHeight;
    }
    return height;
}

void GroupBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf3, 0xf7, 0xfc));

    const QRect captionRect(0, 0, width(), CaptionHeight);
    QLinearGradient band(captionRect.topLeft(), captionRect.bottomLeft());
    band.setColorAt(0, QColor(0x4d, 0x8f, 0xd8));
    band.setColorAt(1, QColor(0x23, 0x5f, 0xae));
    p.fillRect(captionRect, band);
    p.setFont(m_captionFont);
    p.setPen(Qt::white);
    p.drawText(captionRect.adjusted(12, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, m_caption);

    p.setFont(m_itemFont);
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        const QRect row = itemRect(i);
        if (row.isEmpty())
            continue;
        const Item& item = m_items[i];
        const bool keyboardCurrent = i == m_current && hasFocus();
        // Hover highlights only rows with an enabled item and a caption, so hovering a disabled or
        // empty row shows nothing.
        if ((i == m_hover || keyboardCurrent) && item.enabled && !item.Caption.isEmpty())
            p.fillRect(row.adjusted(3, 2, -3, -2), QColor(0xd4, 0xe5, 0xfa));
        if (keyboardCurrent) {
            p.setPen(QPen(QColor(0x1d, 0x3f, 0x66), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(row.adjusted(3, 2, -4, -3));
        }
        // The separator is drawn before the empty-caption check, so an empty row still shows as a
        // gap with a line under it.
        p.setPen(QColor(0xdc, 0xe6, 0xf2));
        p.drawLine(row.left() + 8, row.bottom(), row.right() - 8, row.bottom());
        if (item.Caption.isEmpty())
            continue;
        p.setPen(item.enabled ? QColor(0x1d, 0x3f, 0x66) : QColor(0xa0, 0xa8, 0xb2));
        p.setBrush(item.enabled ? QColor(0x3b, 0x7c, 0xcc) : QColor(0xc0, 0xc6, 0xce));
        const QPoint bullet(row.left() + 16, row.center().y() + 1);
        p.drawEllipse(bullet, 2, 2);
        p.drawText(row.adjusted(26, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, item.Caption);
    }
}

void GroupBar::mouseMoveEvent(QMouseEvent* event)
{
    const int index = itemAt(event->position().toPoint());
    // The Visible check is not needed here because itemAt never returns a hidden item. The
    // pointing hand appears on the same rows that a release would emit for.
    const bool clickable = index >= 0 && m_items[index].enabled && !m_items[index].Caption.isEmpty();
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (index != m_hover) {
        m_hover = index;
        update();
    }
}

void GroupBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = itemAt(event->position().toPoint());
    // A release emits for any enabled row under the pointer, including one with an empty caption.
    // The keyboard and accessibility paths use isClickable, which also requires a caption.
    if (index >= 0 && m_items[index].enabled)
        emit itemClicked(index);
}

void GroupBar::leaveEvent(QEvent*)
{
    // Leaving the widget clears the hover so no row stays highlighted.
    if (m_hover != -1) {
        m_hover = -1;
        update();
    }
}

} // namespace pellor
