#pragma once

// The icons of the artwork's buttons, each drawn around a centre at a size with the painter's pen.

#include <QPainter>
#include <QPointF>

namespace pellor::artwork {

void iconPerson(QPainter& p, QPointF c, double s);
void iconBoxes(QPainter& p, QPointF c, double s);
void iconRecycle(QPainter& p, QPointF c, double s);
void iconTv(QPainter& p, QPointF c, double s);
void iconCoin(QPainter& p, QPointF c, double s);
void iconBubble(QPainter& p, QPointF c, double s);
void iconShop(QPainter& p, QPointF c, double s);
void iconChart(QPainter& p, QPointF c, double s);
void iconQuestion(QPainter& p, QPointF c, double s);
void iconGuide(QPainter& p, QPointF c, double s);
void iconPlay(QPainter& p, QPointF c, double s);
void iconPlus(QPainter& p, QPointF c, double s);
void iconMinus(QPainter& p, QPointF c, double s);
void iconLink(QPainter& p, QPointF c, double s);
void iconDownload(QPainter& p, QPointF c, double s);

} // namespace pellor::artwork
