#pragma once

#include <vector>

#include <QFont>
#include <QString>
#include <QWidget>

namespace pellor {

// One always-open group of the main window's side panel: a caption row and a list of item rows.
// The user cannot collapse it. Hidden items take no row; disabled items are greyed and ignore
// clicks; an item with an empty caption still takes its row.
class GroupBar : public QWidget
{
    Q_OBJECT
public:
    struct Item
    {
        QString Caption;
        bool Visible = true;
        bool enabled = true;
    };

    static constexpr int CaptionHeight = 30;
    static constexpr int ItemHeight = 25;

    explicit GroupBar(const QString& name, QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString Caption() const { return m_caption; }
    void setItems(std::vector<Item> items);
    const std::vector<Item>& items() const { return m_items; }

    // The row of item `index` in the widget, empty when it is hidden or does not exist.
    QRect itemRect(int index) const;
    // The item under a point, -1 for the caption, a gap or a hidden item.
    int itemAt(QPoint pos) const;
    // Height the group needs to show every visible item.
    int contentHeight() const;

    // The item the keyboard is on (Up, Down, Home and End move it; Space and Enter click it), -1
    // when the group has none that can be clicked.
    int currentItem() const { return m_current; }
    // Whether an item can be clicked: visible, enabled and with a caption.
    bool isClickable(int index) const;

    const QFont& captionFont() const { return m_captionFont; }
    const QFont& itemFont() const { return m_itemFont; }

signals:
    // A click on an enabled, visible item.
    void itemClicked(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    // The next clickable item from `from` in `step` direction, `from` itself when there is none.
    int clickableFrom(int from, int step) const;
    void setCurrent(int index);

    QString m_caption;
    std::vector<Item> m_items;
    QFont m_captionFont;
    QFont m_itemFont;
    int m_hover = -1;
    int m_current = -1;
};

} // namespace pellor
