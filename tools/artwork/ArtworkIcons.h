#pragma once

// The icons of the artwork's buttons, each drawn around a centre at a size with the painter's pen.

#include <QPainter>
#include <QPointF>

namespace pellor::artwork {

void IconPerson(QPainter& p, QPointF c, double s);
void IconBoxes(QPainter& p, QPointF c, double s);
void IconRecycle(QPainter& p, QPointF c, double s);
void IconTv(QPainter& p, QPointF c, double s);
void IconCoin(QPainter& p, QPointF c, double s);
void IconBubble(QPainter& p, QPointF c, double s);
void IconShop(QPainter& p, QPointF c, double s);
void IconChart(QPainter& p, QPointF c, double s);
void IconQuestion(QPainter& p, QPointF c, double s);
void IconGuide(QPainter& p, QPointF c, double s);
void IconPlay(QPainter& p, QPointF c, double s);
void IconPlus(QPainter& p, QPointF c, double s);
void IconMinus(QPainter& p, QPointF c, double s);
void IconLink(QPainter& p, QPointF c, double s);
void IconDownload(QPainter& p, QPointF c, double s);

} // namespace pellor::artwork
