#include "wizard/qt/TGauge.h"

#include <QPainter>

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::SetProgress(int value) {
    if (model_.SetProgress(value)) repaint();
}

void TGauge::SetMaxValue(int value) {
    if (model_.SetMaxValue(value)) repaint();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Single-line border, then the bar inside it.
    p.setPen(ForeColor);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    const int filled = inner.width() * PercentDone() / 100;
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
    p.fillRect(rest, BackColor);
    p.fillRect(bar, ForeColor);
    // The text takes the colour opposite to what lies beneath each part of it.
    const QString text = Text();
    p.setClipRect(rest);
    p.setPen(ForeColor);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(BackColor);
    p.drawText(inner, Qt::AlignCenter, text);
}
