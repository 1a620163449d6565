#pragma once
// A progress gauge: a horizontal bar in a single-line border with its percentage drawn over
// it in inverted colours. It repaints only when what it shows can have changed.
#include <QColor>
#include <QWidget>

#include "wizard/GaugeModel.h"

class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    int MinValue() const { return model_.MinValue(); }
    int MaxValue() const { return model_.MaxValue(); }
    int Progress() const { return model_.Progress(); }

    // Clamps into MinValue..MaxValue; repaints only when the shown percentage changes.
    void SetProgress(int value);
    // Refuses values below MinValue with EInvalidOperation; lowers Progress to fit; repaints.
    void SetMaxValue(int value);

    // 100 * (Progress - MinValue) / (MaxValue - MinValue), truncated; 0 for an empty range.
    int PercentDone() const { return model_.PercentDone(); }
    QString Text() const { return QString::fromStdString(model_.Text()); }

    QColor ForeColor = Qt::black;
    QColor BackColor = Qt::white;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TGaugeModel model_;
};
