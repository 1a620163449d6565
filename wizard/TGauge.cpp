/*
 * Draws a bordered progress bar with its percentage over it in inverted colours. The setters keep
 * progress within the minimum and maximum. SetProgress repaints only when the truncated percentage
 * changes, while SetMaxValue always repaints.
 */
#include "wizard/TGauge.h"

#include <QPainter>
#include <algorithm>
#include <climits>

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

int TGauge::PercentDone() const {
    if (maxValue_ == minValue_) return 0;
    // Widened to 64 bits so the subtraction and the product by 100 cannot overflow int for wide
    // ranges.
    const int64_t done = int64_t{progress_} - minValue_;
    return static_cast<int>(100 * done / (int64_t{maxValue_} - minValue_));
}

void TGauge::SetProgress(int value) {
    value = std::clamp(value, minValue_, maxValue_);
    if (value == progress_) return;
    // With 0..200, moving from 2 to 3 keeps 1% (200/200, 300/200), so nothing repaints.
    const int shown = PercentDone();
    progress_ = value;
    if (PercentDone() != shown) repaint();
}

void TGauge::SetMaxValue(int value) {
    if (value == maxValue_) return;
    if (value < minValue_) {
        throw EInvalidOperation(QStringLiteral("Value must be between %1 and %2")
                                    .arg(minValue_ + 1)
                                    .arg(INT_MAX)
                                    .toStdString());
    }
    maxValue_ = value;
    // Keeps progress within the narrowed range without clamping again.
    if (progress_ > value) progress_ = value;
    repaint();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Single-line border, then the bar inside it.
    p.setPen(ForeColor);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    // Truncates: a 98-pixel inner width at 50% fills 49 pixels.
    const int filled = inner.width() * PercentDone() / 100;
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
    p.fillRect(rest, BackColor);
    p.fillRect(bar, ForeColor);
    // The text takes the colour opposite to what lies beneath each part of it.
    const QString text = Text();
    // Each clip shows one colour of the same centred text, so it reads over both parts.
    p.setClipRect(rest);
    p.setPen(ForeColor);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(BackColor);
    p.drawText(inner, Qt::AlignCenter, text);
}
