#include "platform/FileSystem.h"
#include "platform/SystemCalls.h"

namespace {

// MS-DOS years count from 1980 in seven bits; struct tm's from 1900.
constexpr int kDosEpochTmYear = 80;
constexpr int kDosLastYear = 127;

// An MS-DOS date-time: year since 1980 (7 bits), month (4), day (5) in the high half; hour
// (5), minute (6) and seconds in two-second steps (5) in the low half.
uint32_t PackDosDateTime(int dosYear, int month, int day, int hour, int minute, int second) {
    const auto date = static_cast<uint32_t>(dosYear << 9 | month << 5 | day);
    const auto time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

} // namespace

uint32_t DateTimeToDosDateTime(std::time_t t) {
    std::tm tm{};
    if (!LocalTimeOf(t, tm) || tm.tm_year < kDosEpochTmYear)
        return PackDosDateTime(0, 1, 1, 0, 0, 0);
    if (tm.tm_year > kDosEpochTmYear + kDosLastYear)
        return PackDosDateTime(kDosLastYear, 12, 31, 23, 59, 58);
    return PackDosDateTime(tm.tm_year - kDosEpochTmYear, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                           tm.tm_min, tm.tm_sec);
}

std::time_t DosDateTimeToDateTime(uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16, time = static_cast<uint16_t>(dosDateTime);
    std::tm tm{};
    tm.tm_year = static_cast<int>(date >> 9) + kDosEpochTmYear;
    tm.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>(time & 31) * 2;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return -1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
