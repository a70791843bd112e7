#pragma once

// What the keyboard reaches in a window: the stops Tab visits, as Qt's focus chain decides them,
// and where each one is seen.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <QAccessible>
#include <QRegion>
#include <QString>
#include <QWidget>

namespace pellor::test {

struct TabStop
{
    // The object name of the widget, or of its nearest named ancestor (a page's inner widgets are
    // named by their browser).
    QString Name;
    // Whether any of it shows inside the window: a stop under another widget or outside the
    // window's area is one the user cannot see.
    bool seen = false;
    // What assistive technology calls it: the label that labels it, else its own name.
    QString spokenName;
};

// The stops of `window` in Tab order, each widget once. Tab goes round: the list starts at the stop
// named `first`, by default at the first after the window itself.
inline std::vector<TabStop> TabStops(QWidget* window, const QString& first = {})
{
    std::vector<TabStop> stops;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (w->window() != window || !w->isVisibleTo(window) || !w->isEnabled() || w->focusProxy() ||
            !(w->focusPolicy() & Qt::TabFocus))
            continue;
        TabStop stop;
        for (QWidget* named = w; named && stop.Name.isEmpty(); named = named->parentWidget())
            stop.Name = named->objectName();
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
        stop.seen = !w->visibleRegion().isEmpty() && inWindow.intersects(window->rect());
        if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w)) {
            const auto labels = accessible->relations(QAccessible::Label);
            stop.spokenName = labels.isEmpty() ? accessible->text(QAccessible::Name)
                                               : labels.first().first->text(QAccessible::Name);
        }
        if (stops.empty() || stops.back().Name != stop.Name)
            stops.push_back(stop);
    }
    for (std::size_t i = 0; !first.isEmpty() && i < stops.size(); ++i) {
        if (stops[i].Name == first) {
            std::rotate(stops.begin(), stops.begin() + static_cast<std::ptrdiff_t>(i), stops.end());
            break;
        }
    }
    return stops;
}

inline std::vector<std::string> StopNames(const std::vector<TabStop>& stops)
{
    std::vector<std::string> names;
    for (const TabStop& stop : stops)
        names.push_back(stop.Name.toStdString());
    return names;
}

} // namespace pellor::test
