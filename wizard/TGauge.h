#pragma once
// A progress gauge: a horizontal bar in a single-line border with its percentage drawn over
// it in inverted colours. It repaints only when what it shows can have changed.
#include <QColor>
#include <QWidget>
#include <cstdint>

#include "platform/Exception.h"

// An operation refused because a value is out of range.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    int Progress() const { return progress_; }

    // Clamps into MinValue..MaxValue; repaints only when the shown percentage changes.
    void SetProgress(int value);
    // Refuses values below MinValue with EInvalidOperation; lowers Progress to fit; repaints.
    void SetMaxValue(int value);

    // 100 * (Progress - MinValue) / (MaxValue - MinValue), truncated; 0 for an empty range.
    int PercentDone() const;
    QString Text() const { return QStringLiteral("%1%").arg(PercentDone()); }

    QColor ForeColor = Qt::black;
    QColor BackColor = Qt::white;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minValue_ = 0;
    int maxValue_ = 100;
    int progress_ = 0;
};
