#include "GroupBar.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace pellor {

GroupBar::GroupBar(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    setMouseTracking(true);
    m_captionFont = QFont(QStringLiteral("宋体"));
    m_captionFont.setPixelSize(12);
    m_captionFont.setBold(true);
    m_itemFont = QFont(QStringLiteral("Verdana"));
    m_itemFont.setPixelSize(11);
    // Item captions are Chinese: Verdana has no such glyphs, so they come from the CJK stand-in.
    m_itemFont.setFamilies({QStringLiteral("Verdana"), QStringLiteral("宋体")});
}

void GroupBar::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void GroupBar::SetItems(std::vector<Item> items)
{
    m_items = std::move(items);
    m_hover = -1;
    update();
}

QRect GroupBar::ItemRect(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_items.size()) || !m_items[index].Visible)
        return {};
    int top = CaptionHeight;
    for (int i = 0; i < index; ++i) {
        if (m_items[i].Visible)
            top += ItemHeight;
    }
    return QRect(0, top, width(), ItemHeight);
}

int GroupBar::ItemAt(QPoint pos) const
{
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

int GroupBar::ContentHeight() const
{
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
        const QRect row = ItemRect(i);
        if (row.isEmpty())
            continue;
        const Item& item = m_items[i];
        if (i == m_hover && item.Enabled && !item.Caption.isEmpty())
            p.fillRect(row.adjusted(3, 2, -3, -2), QColor(0xd4, 0xe5, 0xfa));
        p.setPen(QColor(0xdc, 0xe6, 0xf2));
        p.drawLine(row.left() + 8, row.bottom(), row.right() - 8, row.bottom());
        if (item.Caption.isEmpty())
            continue;
        p.setPen(item.Enabled ? QColor(0x1d, 0x3f, 0x66) : QColor(0xa0, 0xa8, 0xb2));
        p.setBrush(item.Enabled ? QColor(0x3b, 0x7c, 0xcc) : QColor(0xc0, 0xc6, 0xce));
        const QPoint bullet(row.left() + 16, row.center().y() + 1);
        p.drawEllipse(bullet, 2, 2);
        p.drawText(row.adjusted(26, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, item.Caption);
    }
}

void GroupBar::mouseMoveEvent(QMouseEvent* event)
{
    const int index = ItemAt(event->position().toPoint());
    const bool clickable = index >= 0 && m_items[index].Enabled && !m_items[index].Caption.isEmpty();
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
    const int index = ItemAt(event->position().toPoint());
    if (index >= 0 && m_items[index].Enabled)
        emit ItemClicked(index);
}

void GroupBar::leaveEvent(QEvent*)
{
    if (m_hover != -1) {
        m_hover = -1;
        update();
    }
}

} // namespace pellor
