#include "window/widgets/hand_cursor.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zarnik::widgets {

namespace {

QPainterPath rounded(QRectF r, double radius) {
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

QPixmap draw_hand(bool closed) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath hand;
  QPainterPath lines;
  if (closed) {
    // A fist seen from the back: knuckles on top, the thumb folded along the left.
    hand = rounded(QRectF(6, 9, 12, 10.5), 3.5);
    for (double x : {7.6, 10.5, 13.4, 16.3}) hand = hand.united(rounded(QRectF(x - 1.6, 7.2, 3.2, 5), 1.6));
    hand = hand.united(rounded(QRectF(4, 11.5, 4, 5), 2));
    for (double x : {9.05, 11.95, 14.85}) {
      lines.moveTo(x, 8.6);
      lines.lineTo(x, 11.4);
    }
  } else {
    // An open hand: four fingers up, the thumb out to the left.
    hand = rounded(QRectF(6, 10, 11.6, 9.5), 3.5);
    const double tops[] = {5.2, 3.6, 4.2, 6.2};
    const double xs[] = {6.2, 9.1, 12.0, 14.9};
    for (int k = 0; k < 4; ++k) hand = hand.united(rounded(QRectF(xs[k], tops[k], 2.7, 12 - tops[k]), 1.35));
    QPainterPath thumb = rounded(QRectF(-1.35, -3.2, 2.7, 6.4), 1.35);
    QTransform turn;
    turn.translate(5, 13.2);
    turn.rotate(-38);
    hand = hand.united(turn.map(thumb));
    for (double x : {9.0, 11.9, 14.8}) {
      lines.moveTo(x, 8.5);
      lines.lineTo(x, 11.5);
    }
  }
  p.setPen(QPen(QColor(0x19, 0x1A, 0x1C), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(hand.simplified());
  p.setPen(QPen(QColor(0x19, 0x1A, 0x1C), 1.0, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(lines);
  p.end();
  return pixmap;
}

}  // namespace

QCursor hand_cursor(bool closed) {
  static const QCursor open_hand(draw_hand(false), 12, 12);
  static const QCursor closed_hand(draw_hand(true), 12, 12);
  return closed ? closed_hand : open_hand;
}

void HandCursor::setTarget(QQuickItem* target) {
  if (target == target_) return;
  target_ = target;
  apply();
  emit targetChanged();
}

void HandCursor::setClosed(bool closed) {
  if (closed == closed_) return;
  closed_ = closed;
  apply();
  emit closedChanged();
}

void HandCursor::apply() {
  if (target_) target_->setCursor(hand_cursor(closed_));
}

}  // namespace zarnik::widgets
