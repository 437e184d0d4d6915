/*
 * Formats template values as dates with strftime-style directives. to_moment turns a count of
 * seconds, "now" or "today", a string of digits, or a written date into a Moment: the UTC second
 * plus the offset of the zone the text named, with written dates going through the tolerant
 * parse_date_text. format_date adds the offset back, splits the result into whole days and seconds
 * of the day, converts the days with civil_from_days, then copies the format and replaces each
 * directive. days_from_civil and civil_from_days convert between Gregorian dates and days counted
 * from 1970-01-01, each undoing the other.
 */
#include "liquid/date_format.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "liquid/number.hpp"
#include "liquid/text_utils.hpp"

namespace vantel_parlan::liquid {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// The year is shifted to begin in March, so the leap day falls last and month lengths follow a
// fixed pattern. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388
// + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Example: day 0 gives doe 135080, yoe 369, doy 306, mp 10, hence month 1, day 1, and year 1969 +
// 1 = 1970.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// seconds already has the offset taken out; the offset is kept so that output shows the named
// zone's clock.
struct Moment {
    std::int64_t seconds = 0;  // since the epoch, UTC
    std::int64_t offset = 0;   // the zone the text named, in seconds east of UTC
};

// Accepts any case-insensitive prefix of a month name that is at least three letters long and
// returns the month's number from 1: "Mar" and "march" give 3, while "Ma" gives 0.
int month_from_name(std::string_view word) {
    if (word.size() < 3) return 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        std::string_view m = kMonths[i];
        if (word.size() > m.size()) continue;
        bool match = true;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if ((word[k] | 0x20) != (m[k] | 0x20)) match = false;
        }
        if (match) return static_cast<int>(i) + 1;
    }
    return 0;
}

// A tolerant reader for the date texts people write: ISO 8601 dates and times, "March 14, 2016",
// "14 March 2016", "Mar 14 2016 10:00", with an optional zone ("Z", "+02:00", "UTC").
std::optional<Moment> parse_date_text(std::string_view s) {
    std::int64_t year = -1;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t offset = 0;
    bool have_time = false;
    // Bare numbers that are neither part of an ISO date nor a time; they are turned into a date
    // after the scan.
    std::vector<std::int64_t> numbers;
    std::size_t i = 0;
    // Reads at most 12 digits, so the value stays below 10^12 and cannot overflow; digits reports
    // how many were read, and 0 means none.
    auto read_int = [&](std::size_t& k, int& digits) {
        std::int64_t v = 0;
        digits = 0;
        while (k < s.size() && is_ascii_digit(s[k]) && digits < 12) {
            v = v * 10 + (s[k] - '0');
            ++k;
            ++digits;
        }
        return v;
    };
    while (i < s.size()) {
        char c = s[i];
        if (is_ascii_digit(c)) {
            std::size_t k = i;
            int digits = 0;
            std::int64_t v = read_int(k, digits);
            // Four digits and a dash start an ISO date, taken only once; a T after the day is
            // skipped so that the time follows.
            if (digits == 4 && k < s.size() && s[k] == '-' && year < 0) {
                // ISO date yyyy-mm-dd
                year = v;
                std::size_t j = k + 1;
                int d2 = 0;
                month = static_cast<int>(read_int(j, d2));
                if (d2 == 0 || j >= s.size() || s[j] != '-') return std::nullopt;
                ++j;
                day = static_cast<int>(read_int(j, d2));
                if (d2 == 0) return std::nullopt;
                i = j;
                if (i < s.size() && (s[i] == 'T' || s[i] == 't')) ++i;
                continue;
            }
            // A number followed by a colon is a time, taken only once; seconds and a fraction are
            // optional, and the fraction's digits are dropped.
            if (k < s.size() && s[k] == ':' && !have_time) {
                hour = static_cast<int>(v);
                std::size_t j = k + 1;
                int d2 = 0;
                minute = static_cast<int>(read_int(j, d2));
                if (d2 == 0) return std::nullopt;
                if (j < s.size() && s[j] == ':') {
                    ++j;
                    second = static_cast<int>(read_int(j, d2));
                }
                if (j < s.size() && s[j] == '.') {
                    ++j;
                    read_int(j, d2);
                }
                have_time = true;
                i = j;
                continue;
            }
            numbers.push_back(v);
            i = k;
            continue;
        }
        // A sign counts as a zone offset only after the time; before it, the sign is a separator.
        // Example: "+02:00" reads 2 and then 00, giving 7200; "+0530" has four digits, split into
        // 5 hours and 30 minutes, giving 19800.
        if ((c == '+' || c == '-') && have_time && i + 1 < s.size() && is_ascii_digit(s[i + 1])) {
            std::size_t j = i + 1;
            int d2 = 0;
            std::int64_t v = read_int(j, d2);
            std::int64_t h = d2 <= 2 ? v : v / 100;
            std::int64_t m = d2 <= 2 ? 0 : v % 100;
            if (j < s.size() && s[j] == ':') {
                ++j;
                m = read_int(j, d2);
            }
            offset = (h * 3600 + m * 60) * (c == '-' ? -1 : 1);
            i = j;
            continue;
        }
        if (is_ascii_alpha(c)) {
            std::size_t k = i;
            while (k < s.size() && is_ascii_alpha(s[k])) ++k;
            std::string_view word = s.substr(i, k - i);
            std::string lower = to_lower(word);
            // The first month name wins. pm and am change the hour: 1pm becomes 13, 12pm stays 12,
            // 12am becomes 0. Z, UTC, GMT and T are accepted without changing the offset.
            if (int m = month_from_name(word); m != 0 && month == 0) {
                month = m;
            } else if (lower == "pm" && have_time) {
                if (hour < 12) hour += 12;
            } else if (lower == "am" && have_time) {
                if (hour == 12) hour = 0;
            } else if (lower == "z" || lower == "utc" || lower == "gmt" || lower == "t") {
            } else {
                // Any other word must be a prefix of a weekday name at least three letters long,
                // which is accepted and ignored; any other word rejects the text.
                bool weekday = false;
                for (auto d : kDays) {
                    if (word.size() >= 3 && to_lower(d.substr(0, word.size() <= d.size() ? word.size() : 0)) == lower)
                        weekday = true;
                }
                if (!weekday) return std::nullopt;
            }
            i = k;
            continue;
        }
        if (c == ',' || c == '/' || c == '.' || c == '-' || is_ascii_space(c)) {
            ++i;
            continue;
        }
        return std::nullopt;
    }
    // Without an ISO date the bare numbers decide, and a first number above 31 is taken as the
    // year. Example: "March 14, 2016" gives 14, 2016, so day 14 and year 2016; "03/14/2016" is
    // read month first, giving March 14.
    if (year < 0) {
        if (month != 0) {
            // "March 14, 2016" or "14 March 2016"
            if (numbers.size() < 2) return std::nullopt;
            if (numbers[0] > 31) {
                year = numbers[0];
                day = static_cast<int>(numbers[1]);
            } else {
                day = static_cast<int>(numbers[0]);
                year = numbers[1];
            }
        } else if (numbers.size() >= 3) {
            // "2016/03/14" or "03/14/2016"
            if (numbers[0] > 31) {
                year = numbers[0];
                month = static_cast<int>(numbers[1]);
                day = static_cast<int>(numbers[2]);
            } else {
                month = static_cast<int>(numbers[0]);
                day = static_cast<int>(numbers[1]);
                year = numbers[2];
            }
        } else {
            return std::nullopt;
        }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) return std::nullopt;
    if (year > 999999) return std::nullopt;
    std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Returns UTC seconds by subtracting the named offset, so 10:00 at +02:00 becomes 08:00 UTC.
    return Moment{days * 86400 + hour * 3600 + minute * 60 + second - offset, offset};
}

// Integers and floats count seconds since the epoch in UTC, with floats converted by
// saturating_to_int64; "now" and "today" both give the current time to the second.
std::optional<Moment> to_moment(const Value& input) {
    if (input.type() == Value::Type::Int) return Moment{input.as_int(), 0};
    if (input.type() == Value::Type::Float) return Moment{saturating_to_int64(input.as_float()), 0};
    if (!input.is_string()) return std::nullopt;
    std::string lower = to_lower(input.as_string());
    // Without this check, an empty string would pass the all-digit test below and reach stoll.
    if (lower.empty()) return std::nullopt;
    if (lower == "now" || lower == "today") {
        auto now = std::chrono::system_clock::now();
        return Moment{std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), 0};
    }
    // At most 18 digits always fit in int64, so stoll cannot overflow; longer or mixed text goes
    // to the date reader in its original case.
    bool all_digits = lower.size() <= 18;
    for (char c : lower) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return Moment{std::stoll(lower), 0};
    return parse_date_text(input.as_string());
}

// The width counts digits only, and a sign goes before the fill. Example: pad(-5, 2, '0') writes
// "-05", and pad(7, 3, ' ') writes "  7".
void pad(std::string& out, std::int64_t v, int width, char fill) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (v < 0) out += '-';
    for (int k = static_cast<int>(digits.size()); k < width; ++k) out += fill;
    out += digits;
}

}  // namespace

std::optional<std::string> format_date(const Value& input, std::string_view format) {
    auto moment = to_moment(input);
    // Beyond some hundred million years the calendar arithmetic would overflow.
    constexpr std::int64_t kMaxSeconds = 100'000'000'000'000'000;
    if (!moment || moment->seconds > kMaxSeconds || moment->seconds < -kMaxSeconds) return std::nullopt;
    // Shifts to the named zone's clock, so the fields below show the time as it was written.
    std::int64_t local = moment->seconds + moment->offset;
    // Floor division keeps the time of day non-negative: local -1 gives day -1 and 86399 seconds,
    // which is 23:59:59 on 1969-12-31.
    std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    std::int64_t secs = local - days * 86400;
    Civil c = civil_from_days(days);
    int hour = static_cast<int>(secs / 3600);
    int minute = static_cast<int>(secs % 3600 / 60);
    int second = static_cast<int>(secs % 60);
    // days % 7 lies between -6 and 6, so adding 11 keeps the operand positive; day -1 gives 10 % 7
    // = 3, Wednesday.
    int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    std::int64_t yday = days - days_from_civil(c.year, 1, 1) + 1;

    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A lone % at the end of the format is copied as text.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        std::size_t start = i;
        ++i;
        char flag = 0;
        // Several flags may appear, but only the last is kept: '-' drops padding, '_' pads with
        // spaces, '0' pads with zeros, '^' upper-cases names, and '#' lower-cases %p.
        while (i < format.size() &&
               (format[i] == '-' || format[i] == '_' || format[i] == '0' || format[i] == '^' || format[i] == '#')) {
            flag = format[i];
            ++i;
        }
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        auto num = [&](std::int64_t v, int width, char fill = '0') {
            if (flag == '-') width = 0;
            if (flag == '_') fill = ' ';
            if (flag == '0') fill = '0';
            pad(out, v, width, fill);
        };
        auto word = [&](std::string_view w) { out += flag == '^' ? to_upper(w) : std::string(w); };
        int hour12 = hour % 12 == 0 ? 12 : hour % 12;
        switch (format[i]) {
            case '%': out += '%'; break;
            case 'a': word(kDays[static_cast<std::size_t>(weekday)].substr(0, 3)); break;
            case 'A': word(kDays[static_cast<std::size_t>(weekday)]); break;
            case 'b':
            case 'h': word(kMonths[c.month - 1].substr(0, 3)); break;
            case 'B': word(kMonths[c.month - 1]); break;
            // %c, like %D, %F, %r, %R and %T, writes fixed padding through pad directly, so flags
            // do not change it.
            case 'c': {
                out += kDays[static_cast<std::size_t>(weekday)].substr(0, 3);
                out += ' ';
                out += kMonths[c.month - 1].substr(0, 3);
                out += ' ';
                pad(out, c.day, 2, ' ');
                out += ' ';
                pad(out, hour, 2, '0');
                out += ':';
                pad(out, minute, 2, '0');
                out += ':';
                pad(out, second, 2, '0');
                out += ' ';
                pad(out, c.year, 4, '0');
                break;
            }
            case 'C': num(c.year / 100, 2); break;
            case 'd': num(c.day, 2); break;
            case 'D': {
                pad(out, c.month, 2, '0');
                out += '/';
                pad(out, c.day, 2, '0');
                out += '/';
                pad(out, c.year % 100, 2, '0');
                break;
            }
            case 'e': num(c.day, 2, ' '); break;
            case 'F': {
                pad(out, c.year, 4, '0');
                out += '-';
                pad(out, c.month, 2, '0');
                out += '-';
                pad(out, c.day, 2, '0');
                break;
            }
            case 'H': num(hour, 2); break;
            case 'I': num(hour12, 2); break;
            case 'j': num(yday, 3); break;
            case 'k': num(hour, 2, ' '); break;
            case 'l': num(hour12, 2, ' '); break;
            // Moments hold whole seconds, so milliseconds and nanoseconds always print as zeros.
            case 'L': out += "000"; break;
            case 'N': out += "000000000"; break;
            case 'm': num(c.month, 2); break;
            case 'M': num(minute, 2); break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'p': out += flag == '#' ? (hour < 12 ? "am" : "pm") : (hour < 12 ? "AM" : "PM"); break;
            case 'P': out += hour < 12 ? "am" : "pm"; break;
            case 'r': {
                pad(out, hour12, 2, '0');
                out += ':';
                pad(out, minute, 2, '0');
                out += ':';
                pad(out, second, 2, '0');
                out += hour < 12 ? " AM" : " PM";
                break;
            }
            case 'R': {
                pad(out, hour, 2, '0');
                out += ':';
                pad(out, minute, 2, '0');
                break;
            }
            // Prints the UTC seconds, not the shifted local value.
            case 's': out += std::to_string(moment->seconds); break;
            case 'S': num(second, 2); break;
            case 'T': {
                pad(out, hour, 2, '0');
                out += ':';
                pad(out, minute, 2, '0');
                out += ':';
                pad(out, second, 2, '0');
                break;
            }
            case 'u': num(weekday == 0 ? 7 : weekday, 1); break;
            case 'w': num(weekday, 1); break;
            // Weeks start on Sunday, and days before the first Sunday fall in week 0. Example:
            // 1970-01-01 has yday 1 and weekday 4, giving (1+6-4)/7 = 0; Sunday 4 January gives
            // 10/7 = 1.
            case 'U': num((yday + 6 - weekday) / 7, 2); break;
            // The same count with Monday first: (weekday + 6) % 7 makes Monday 0.
            case 'W': num((yday + 6 - (weekday + 6) % 7) / 7, 2); break;
            case 'y': num(c.year % 100, 2); break;
            case 'Y': num(c.year, 4); break;
            // An offset of 19800 prints +0530, and -3600 prints -0100.
            case 'z': {
                std::int64_t off = moment->offset;
                out += off < 0 ? '-' : '+';
                if (off < 0) off = -off;
                pad(out, off / 3600, 2, '0');
                pad(out, off % 3600 / 60, 2, '0');
                break;
            }
            // Only a zero offset has a name; other zones print nothing.
            case 'Z': out += moment->offset == 0 ? "UTC" : ""; break;
            // An unknown directive is copied with its flags, so "%-Q" stays "%-Q".
            default: out.append(format.substr(start, i - start + 1));
        }
    }
    return out;
}

}  // namespace vantel_parlan::liquid
