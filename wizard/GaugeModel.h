#pragma once
// The numbers behind a progress gauge, apart from how a window system draws it: both faces of
// the wizard clamp, refuse and round the same way.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/Exception.h"

// An operation refused because a value is out of range.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class TGaugeModel {
public:
    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    int Progress() const { return progress_; }

    // Clamps into MinValue..MaxValue; true when the shown percentage changed.
    bool SetProgress(int value) {
        value = std::clamp(value, minValue_, maxValue_);
        if (value == progress_) return false;
        const int shown = PercentDone();
        progress_ = value;
        return PercentDone() != shown;
    }

    // Refuses values below MinValue with EInvalidOperation; lowers Progress to fit. True when
    // the maximum changed.
    bool SetMaxValue(int value) {
        if (value == maxValue_) return false;
        if (value < minValue_) {
            throw EInvalidOperation("Value must be between " + std::to_string(minValue_ + 1) +
                                    " and " + std::to_string(INT32_MAX));
        }
        maxValue_ = value;
        if (progress_ > value) progress_ = value;
        return true;
    }

    // 100 * (Progress - MinValue) / (MaxValue - MinValue), truncated; 0 for an empty range.
    int PercentDone() const {
        if (maxValue_ == minValue_) return 0;
        const int64_t done = int64_t{progress_} - minValue_;
        return static_cast<int>(100 * done / (int64_t{maxValue_} - minValue_));
    }

    std::string Text() const { return std::to_string(PercentDone()) + "%"; }

private:
    int minValue_ = 0;
    int maxValue_ = 100;
    int progress_ = 0;
};
