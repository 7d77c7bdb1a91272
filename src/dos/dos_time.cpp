// Packed DOS dates and times, and the local time of a calendar time.
#include "dos/dos.h"

namespace tolva {
namespace {

// Days per month, January first; February is set for the year at hand.
int month_length(int month, int year) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 0 || month > 11) return 31;
    if (month != 1) return days[month];
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return leap ? 29 : 28;
}

}  // namespace

DosDateTime make_dos_time(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return 0x00210000u;
    return (static_cast<DosDateTime>(year - 1980) << 25) | (static_cast<DosDateTime>(month) << 21) |
           (static_cast<DosDateTime>(day) << 16) | (static_cast<DosDateTime>(hour) << 11) |
           (static_cast<DosDateTime>(minute) << 5) | (static_cast<DosDateTime>(second) >> 1);
}

void round_up_seconds(std::tm& t) {
    if (t.tm_sec != 59) {
        ++t.tm_sec;
        return;
    }
    t.tm_sec = 0;
    if (t.tm_min != 59) {
        ++t.tm_min;
        return;
    }
    t.tm_min = 0;
    if (t.tm_hour != 23) {
        ++t.tm_hour;
        return;
    }
    t.tm_hour = 0;
    if (t.tm_mday != month_length(t.tm_mon, t.tm_year + 1900)) {
        ++t.tm_mday;
        return;
    }
    t.tm_mday = 1;
    if (t.tm_mon != 11) {
        ++t.tm_mon;
        return;
    }
    t.tm_mon = 0;
    ++t.tm_year;
}

DosDateTime unix_to_dos_time(std::time_t t) {
    std::tm local{};
    // A time the calendar cannot hold gets the earliest DOS time, never 0
    // (which would mean "no such file").
    if (localtime_r(&t, &local) == nullptr) return 0x00210000u;
    round_up_seconds(local);
    return make_dos_time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec);
}

}  // namespace tolva
