// Value rules of the reader: number texts as the host's int()/float() read them, serial day
// numbers to date-times and durations as the common Python reader converts them (with the host
// datetime/timedelta arithmetic and its range limits), number-format classification, and the
// host's str() of the resulting values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/host_rules.h"
#include "platform/xlsx_reader/xlsx_reader.h"

namespace orvant::xlsx {

namespace {

// ASCII white space only, the set trim_ascii removes from both ends of number texts.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes the underscores the host allows between digits; false when one stands elsewhere.
bool strip_underscores(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            // An underscore needs a digit on both sides, so "1_", "_1" and "1__0" fail. In "1__0"
            // the second underscore follows an underscore.
            if (i == 0 || i + 1 >= s.size() || !is_digit(s[i - 1]) || !is_digit(s[i + 1])) return false;
            continue;
        }
        out.push_back(s[i]);
    }
    return true;
}

// ASCII case-insensitive comparison, used for the inf, infinity and nan spellings.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Proleptic Gregorian day numbers: ordinal 1 is 0001-01-01 (the host's date.toordinal()).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is shifted so that it starts in March, which puts the leap day last. Tracing
    // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
    // 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}
// The offset makes 0001-01-01 come out as 1: days_from_civil gives -719162 for it.
int64_t ordinal_of(int y, int m, int d) { return days_from_civil(y, unsigned(m), unsigned(d)) + 719163; }

// Inverse of ordinal_of. The offset is taken back and the March-based year is rebuilt. January and
// February belong to the following civil year, hence y + (m <= 2).
void civil_from_ordinal(int64_t ordinal, DateTime& out) {
    int64_t z = ordinal - 719163 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    out.year = int32_t(y + (m <= 2));
    out.month = int32_t(m);
    out.day = int32_t(d);
}

constexpr int64_t kMaxOrdinal = 3652059;  // 9999-12-31
// Largest day count a host timedelta may hold. It is checked in normalise_duration,
// serial_to_datetime and serial_to_duration.
constexpr int64_t kMaxDeltaDays = 999999999;
constexpr int64_t kUsPerDay = 86400000000LL;

// The host's divmod(x, 1.0).
void float_divmod1(double vx, double& floordiv, double& mod) {
    // The quotient is floored and the remainder lies in [0, 1). For -1.5, fmod gives -0.5, which
    // becomes remainder 0.5 and quotient -2.
    mod = std::fmod(vx, 1.0);
    double div = vx - mod;
    if (mod != 0.0) {
        if (mod < 0) {
            mod += 1.0;
            div -= 1.0;
        }
    } else {
        // A zero remainder is always +0.0, even for negative whole inputs.
        mod = std::copysign(0.0, 1.0);
    }
    if (div != 0.0) {
        floordiv = std::floor(div);
        // Corrects a quotient that vx - mod left just below a whole number.
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        // A zero quotient takes the sign of vx, so -0.0 gives -0.0.
        floordiv = std::copysign(0.0, vx);
    }
}

// A host timedelta held as total microseconds; false when it passes the host's range.
bool normalise_duration(__int128 total_us, Duration& out) {
    // The division floors so that seconds and microseconds stay non-negative. For -1.75 days
    // (-151200000000 µs), C++ division gives -1 with remainder -64800000000, which becomes -2 days
    // and 21600 seconds.
    __int128 days = total_us / kUsPerDay;
    __int128 rest = total_us % kUsPerDay;
    if (rest < 0) {
        rest += kUsPerDay;
        days -= 1;
    }
    if (days > kMaxDeltaDays || days < -kMaxDeltaDays) return false;
    out.days = int64_t(days);
    out.seconds = int32_t(rest / 1000000);
    out.microseconds = int32_t(rest % 1000000);
    return true;
}

// timedelta(**{unit: x, ...}) with float arguments, as the host's constructor accumulates them:
// whole parts exactly, fractions of a microsecond summed and rounded once, ties to even.
bool accumulate_us(const double* values, const double* us_per_unit, int n, __int128& total) {
    total = 0;
    double leftover = 0;
    for (int k = 0; k < n; ++k) {
        double x = values[k];
        if (!std::isfinite(x)) return false;
        double intpart;
        double fracpart = std::modf(x, &intpart);
        // Also keeps the __int128 product and the int64_t conversion of the unit in range.
        if (std::fabs(intpart) * us_per_unit[k] > 1e24) return false;  // far past the host's range
        total += __int128(intpart) * __int128(int64_t(us_per_unit[k]));
        if (fracpart == 0.0) continue;
        double intpart2;
        // Only sub-microsecond fractions are carried forward, to be rounded once after the loop.
        leftover += std::modf(us_per_unit[k] * fracpart, &intpart2);
        total += __int128(int64_t(intpart2));
    }
    if (leftover != 0.0) {
        double whole = std::round(leftover);
        // An exact half rounds toward an even total. With total 11 and leftover 0.5, whole is
        // 2*round(0.75) - 1 = 1, giving 12. With total 10, whole is 0.
        if (std::fabs(whole - leftover) == 0.5) {
            int odd = int(total & 1);
            whole = 2.0 * std::round((leftover + odd) * 0.5) - odd;
        }
        total += __int128(int64_t(whole));
    }
    return true;
}

// A single argument in days, as timedelta(days=x).
bool float_days_to_us(double x, __int128& total) {
    const double unit = double(kUsPerDay);
    return accumulate_us(&x, &unit, 1, total);
}

// Needs exactly n ASCII digits and moves i past them only on success.
bool take_digits(std::string_view s, size_t& i, size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
}

bool valid_date(int y, int m, int d) {
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Years 1 to 9999 are the host date range. February gets a 29th day only in leap years.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= mdays[m - 1] + (m == 2 && leap);
}

// Expects 0 to 99. Larger values would give a non-digit character.
void append_2d(std::string& out, int v) {
    out.push_back(char('0' + v / 10));
    out.push_back(char('0' + v % 10));
}

}  // namespace

bool parse_host_int(std::string_view s, int64_t& out, std::string* big) {
    s = trim_ascii(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Only one sign is taken, and a digit must follow it, so "", "-" and "_1" fail.
    if (s.empty() || !is_digit(s[0])) return false;
    std::string digits;
    if (!strip_underscores(s, digits)) return false;
    for (char c : digits)
        if (!is_digit(c)) return false;
    // Leading zeros are dropped so that from_chars and big both see the bare magnitude. An
    // all-zero text becomes "0".
    size_t first = digits.find_first_not_of('0');
    std::string_view mag = first == std::string::npos ? std::string_view("0") : std::string_view(digits).substr(first);
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(mag.data(), mag.data() + mag.size(), u);
    bool fits = ec == std::errc() && p == mag.data() + mag.size() &&
                (neg ? u <= uint64_t(INT64_MAX) + 1 : u <= uint64_t(INT64_MAX));
    if (fits) {
        // The negation runs in unsigned arithmetic, so INT64_MIN comes out without a signed
        // overflow.
        out = neg ? int64_t(0 - u) : int64_t(u);
        return true;
    }
    // Without big, an out-of-range integer is a failure instead of a big-number text.
    if (!big) return false;
    *big = (neg && mag != "0") ? "-" + std::string(mag) : std::string(mag);
    return true;
}

bool parse_host_float(std::string_view s, double& out) {
    s = trim_ascii(s);
    bool neg = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    // The special spellings are matched before any underscore or grammar checks, ignoring case,
    // after an optional sign.
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        out = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (iequals(body, "nan")) {
        out = neg ? -std::nan("") : std::nan("");
        return true;
    }
    std::string clean;
    // The grammar check rejects texts that from_chars would accept in part or that the host
    // refuses, such as ".", "e5", "1e", "1,5" and "0x1p3".
    if (!strip_underscores(body, clean)) return false;
    // digits [. digits] [e [sign] digits], at least one digit in the mantissa
    size_t i = 0, n = clean.size();
    size_t mant = 0;
    while (i < n && is_digit(clean[i])) ++i, ++mant;
    if (i < n && clean[i] == '.') {
        ++i;
        while (i < n && is_digit(clean[i])) ++i, ++mant;
    }
    if (mant == 0) return false;
    if (i < n && (clean[i] == 'e' || clean[i] == 'E')) {
        ++i;
        if (i < n && (clean[i] == '+' || clean[i] == '-')) ++i;
        size_t ed = 0;
        while (i < n && is_digit(clean[i])) ++i, ++ed;
        if (ed == 0) return false;
    }
    if (i != n) return false;
    // from_chars takes neither a leading '+' nor a leading '.', both handled here.
    std::string text = clean[0] == '.' ? "0" + clean : clean;
    double v = 0;
    // The check that every character is consumed catches from_chars stopping early. The range
    // error is decided below.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (p != text.data() + text.size()) return false;
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives inf, underflow gives 0 in the host: tell them by the decimal exponent of
        // the first significant digit.
        size_t e = text.find_first_of("eE");
        std::string_view mantissa = std::string_view(text).substr(0, e);
        long long exp10 = 0;
        if (e != std::string::npos) {
            std::string_view ex = std::string_view(text).substr(e + 1);
            bool eneg = !ex.empty() && ex[0] == '-';
            if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.remove_prefix(1);
            // The exponent is capped at 2^40 so that long digit strings cannot overflow exp10.
            for (char c : ex) exp10 = std::min<long long>(exp10 * 10 + (c - '0'), 1LL << 40);
            if (eneg) exp10 = -exp10;
        }
        size_t dot = mantissa.find('.');
        std::string_view ip = mantissa.substr(0, dot);
        size_t nz = ip.find_first_not_of('0');
        // The exponent is adjusted to the position of the first significant digit. For "1e400" it
        // becomes 401, giving infinity. For "1e-400" it becomes -399, giving 0.
        if (nz != std::string_view::npos) {
            exp10 += (long long)(ip.size() - nz);
        } else if (dot != std::string_view::npos) {
            std::string_view fp = mantissa.substr(dot + 1);
            size_t fz = fp.find_first_not_of('0');
            exp10 -= (long long)(fz == std::string_view::npos ? fp.size() : fz);
        }
        v = exp10 > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc()) {
        return false;
    }
    // The sign is applied last, so "-1e-400" gives -0.0.
    out = neg ? -v : v;
    return true;
}

bool serial_to_datetime(double value, bool is_integer, bool date1904, DateTime& out, SerialKind& kind) {
    // The epoch is the ordinal of 1899-12-30, or of 1904-01-01 for 1904 workbooks.
    const int64_t epoch = date1904 ? ordinal_of(1904, 1, 1) : ordinal_of(1899, 12, 30);
    double day, fraction;
    int64_t ms = 0;
    if (is_integer) {
        day = value;
        fraction = 0;
    } else {
        if (!std::isfinite(value)) return false;
        float_divmod1(value, day, fraction);
        // The time of day is rounded to whole milliseconds. 0.99999999 gives 86399999 ms.
        double r = std::nearbyint(fraction * 86400.0 * 1000.0);
        ms = int64_t(r);
    }
    // Only serials in [0, 1) whose rounding stays under a full day read as a bare time. A fraction
    // that rounds up to 86400000 ms falls through, and that day is carried below.
    if (value >= 0 && value < 1 && ms < 86400000) {
        out = DateTime{};
        out.hour = int32_t(ms / 3600000);
        out.minute = int32_t(ms / 60000 % 60);
        out.second = int32_t(ms / 1000 % 60);
        out.microsecond = int32_t(ms % 1000 * 1000);
        kind = SerialKind::Time;
        return true;
    }
    // Serials below 60 move forward one day in the 1900 system. Both 59 and 60 end on day 60 from
    // the epoch, which is 1900-02-28.
    if (value > 0 && value < 60 && !date1904) day += 1;
    // Written as a negated range test so that a NaN day from the integer path also fails, before
    // the int64_t conversion.
    if (!(day >= -double(kMaxDeltaDays) && day <= double(kMaxDeltaDays))) return false;
    int64_t ordinal = epoch + int64_t(day);
    if (ordinal < 1 || ordinal > kMaxOrdinal) return false;
    // Carries a millisecond count that rounded up to a whole day, so the ordinal is checked again
    // after.
    ordinal += ms / 86400000;
    ms %= 86400000;
    if (ordinal > kMaxOrdinal) return false;
    civil_from_ordinal(ordinal, out);
    out.hour = int32_t(ms / 3600000);
    out.minute = int32_t(ms / 60000 % 60);
    out.second = int32_t(ms / 1000 % 60);
    out.microsecond = int32_t(ms % 1000 * 1000);
    kind = SerialKind::DateTime;
    return true;
}

bool serial_to_duration(double value, bool is_integer, int64_t integer, Duration& out) {
    if (is_integer) {
        // Integer cells skip the float path and check only the timedelta day range.
        if (integer > kMaxDeltaDays || integer < -kMaxDeltaDays) return false;
        out = Duration{integer, 0, 0};
        return true;
    }
    __int128 total;
    if (!float_days_to_us(value, total)) return false;
    Duration td;
    if (!normalise_duration(total, td)) return false;
    // Whole microsecond counts that are multiples of a second need no millisecond rounding.
    if (td.microseconds == 0) {
        out = td;
        return true;
    }
    // The reader keeps millisecond precision: whole seconds of total_seconds(), then the
    // microseconds rounded to thousands (ties to even).
    double total_seconds;
    // Totals within ±2^53 convert to double exactly. Larger ones go through long double.
    if (total >= -(__int128(1) << 53) && total <= (__int128(1) << 53))
        total_seconds = double(int64_t(total)) / 1e6;
    else
        total_seconds = double((long double)total / 1e6L);
    double secs = std::floor(total_seconds);
    int64_t us = td.microseconds;
    int64_t q = us / 1000, r = us % 1000;
    // Microseconds round to thousands, with ties to even. 1e-07 days is 8640 µs, so q = 8 and r =
    // 640, giving 9000 µs.
    if (r > 500 || (r == 500 && (q & 1))) ++q;
    us = q * 1000;
    // Keeps the int64_t conversion and the product below in range.
    if (!std::isfinite(secs) || std::fabs(secs) > 1e17) return false;
    __int128 total2 = __int128(int64_t(secs)) * 1000000 + us;
    return normalise_duration(total2, out);
}

IsoKind parse_iso8601(std::string_view s, DateTime& dt, Duration& dur) {
    // Leading parts only, as a regular-expression match at the start would take them.
    size_t i = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, us = 0;
    bool has_date = false, has_time = false;
    {
        size_t j = 0;
        // A date needs exactly YYYY-MM-DD. Without it, i stays 0 and only a time or a duration can
        // match.
        if (take_digits(s, j, 4, y) && j < s.size() && s[j] == '-' && (++j, take_digits(s, j, 2, mo)) &&
            j < s.size() && s[j] == '-' && (++j, take_digits(s, j, 2, d))) {
            has_date = true;
            i = j;
        }
    }
    if (i < s.size() && s[i] == 'T') ++i;
    {
        size_t j = i;
        if (take_digits(s, j, 2, h) && j < s.size() && s[j] == ':' && (++j, take_digits(s, j, 2, mi))) {
            has_time = true;
            size_t k = j;
            int ss;
            // Seconds are optional. A fraction takes at most three digits, and whatever follows is
            // ignored.
            if (k < s.size() && s[k] == ':' && (++k, take_digits(s, k, 2, ss))) {
                sec = ss;
                if (k < s.size() && s[k] == '.') {
                    size_t e = k + 1;
                    while (e < s.size() && e < k + 4 && s[e] >= '0' && s[e] <= '9') ++e;
                    if (e > k + 1) {
                        double frac = 0;
                        // The fraction includes its dot, so ".5" parses to 0.5 and gives 500000
                        // µs.
                        parse_host_float(s.substr(k, e - k), frac);
                        us = int(frac * 1000000);
                    }
                }
            }
        }
    }
    if (has_date || has_time) {
        dt = DateTime{};
        dt.year = y, dt.month = mo, dt.day = d, dt.hour = h, dt.minute = mi, dt.second = sec, dt.microsecond = us;
        // dt is filled before these checks, so it holds the parsed fields even when Invalid is
        // returned.
        if (has_time && (h > 23 || mi > 59 || sec > 59)) return IsoKind::Invalid;
        if (has_date && !valid_date(y, mo, d)) return IsoKind::Invalid;
        return !has_date ? IsoKind::Time : !has_time ? IsoKind::Date : IsoKind::DateTime;
    }
    // Only the PT form is read. Hours, minutes and seconds each appear at most once, in that
    // order, and only seconds may have one to three fraction digits.
    if (s.size() < 2 || s[0] != 'P' || s[1] != 'T') return IsoKind::Invalid;
    size_t k = 2;
    double parts[3] = {0, 0, 0};  // hours, minutes, seconds
    bool any = false;
    // A unit whose digits end in another letter leaves k unmoved, so "PT30M" skips H and matches
    // M.
    auto unit = [&](char u, int slot, bool fraction) {
        size_t e = k;
        while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
        if (e == k) return;
        size_t end = e;
        if (fraction && end < s.size() && s[end] == '.') {
            size_t f = end + 1;
            while (f < s.size() && s[f] >= '0' && s[f] <= '9') ++f;
            if (f - end - 1 >= 1 && f - end - 1 <= 3) end = f;
        }
        if (end < s.size() && s[end] == u) {
            parse_host_float(s.substr(k, end - k), parts[slot]);
            k = end + 1;
            any = true;
        }
    };
    unit('H', 0, false);
    unit('M', 1, false);
    unit('S', 2, true);
    // "PT" alone, or text matching no unit, is invalid.
    if (!any) return IsoKind::Invalid;
    const double units[3] = {3600e6, 60e6, 1e6};
    __int128 total;
    // PT5H30M2.25S gives 5*3600 + 30*60 + 2.25 seconds, which is 19802250000 µs and is shown as
    // 5:30:02.250000.
    if (!accumulate_us(parts, units, 3, total) || !normalise_duration(total, dur)) return IsoKind::Invalid;
    return IsoKind::Duration;
}

bool is_date_format(std::string_view fmt) {
    // Only the first section of the format counts.
    fmt = fmt.substr(0, fmt.find(';'));
    // Drop quoted literals and bracketed sections other than [h], [hh], [m], [mm], [s], [ss].
    std::string kept;
    kept.reserve(fmt.size());
    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c == '"') {
            size_t j = i + 1;
            while (j < fmt.size() && fmt[j] != '"' && fmt[j] != '\n') ++j;
            if (j < fmt.size() && fmt[j] == '"') {
                i = j + 1;
                continue;
            }
        }
        if (c == '[') {
            auto elapsed = [&](char u) {
                return (i + 2 < fmt.size() && fmt[i + 1] == u && fmt[i + 2] == ']') ||
                       (i + 3 < fmt.size() && fmt[i + 1] == u && fmt[i + 2] == u && fmt[i + 3] == ']');
            };
            if (!elapsed('h') && !elapsed('m') && !elapsed('s')) {
                size_t j = fmt.find(']', i + 1);
                if (j != std::string_view::npos) {
                    i = j + 1;
                    continue;
                }
            }
        }
        kept.push_back(c);
        ++i;
    }
    // The scan starts at the second kept character. A letter after a backslash is escaped. For
    // "[$-409]d-mmm-yyyy" the kept text is "d-mmm-yyyy", and the first m makes it a date.
    for (size_t k = 1; k < kept.size(); ++k) {
        if (kept[k - 1] == '\\') continue;
        // strchr also matches the terminating NUL, so a NUL byte is excluded explicitly.
        if (std::strchr("dmhysDMHYS", kept[k]) && kept[k] != '\0') return true;
    }
    return false;
}

// The unit letters match in either case, and only in the first section. "[h]", "[hh]", "[MM]" and
// "[s]" qualify, while "h:mm:ss" does not.
bool is_duration_format(std::string_view fmt) {
    fmt = fmt.substr(0, fmt.find(';'));
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i + 2 < fmt.size() + 0; ++i) {
        if (fmt[i] != '[') continue;
        char u = lower(fmt[i + 1]);
        if (u != 'h' && u != 'm' && u != 's') continue;
        if (fmt[i + 2] == ']') return true;
        if (i + 3 < fmt.size() && lower(fmt[i + 2]) == u && fmt[i + 3] == ']') return true;
    }
    return false;
}

std::string format_date(const DateTime& d) {
    char buf[32];
    // The year is padded to four digits.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string format_time(const DateTime& d) {
    std::string out;
    out.reserve(15);
    append_2d(out, d.hour);
    out.push_back(':');
    append_2d(out, d.minute);
    out.push_back(':');
    append_2d(out, d.second);
    // A fraction is shown only when non-zero, with six digits.
    if (d.microsecond) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06d", d.microsecond);
        out += buf;
    }
    return out;
}

std::string format_datetime(const DateTime& d) { return format_date(d) + " " + format_time(d); }

std::string format_duration(const Duration& d) {
    // Hours are not wrapped or padded. Days carry the sign and seconds stay non-negative, so -0.5
    // days (days -1, seconds 43200) gives "-1 day, 12:00:00".
    int32_t mm = d.seconds / 60, ss = d.seconds % 60;
    int32_t hh = mm / 60;
    mm %= 60;
    char buf[96];
    std::string out;
    if (d.days) {
        // Only plus or minus one takes the singular "day".
        std::snprintf(buf, sizeof buf, "%lld day%s, ", (long long)d.days, (d.days == 1 || d.days == -1) ? "" : "s");
        out = buf;
    }
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", hh, mm, ss);
    out += buf;
    if (d.microseconds) {
        std::snprintf(buf, sizeof buf, ".%06d", d.microseconds);
        out += buf;
    }
    return out;
}

bool parse_cell_ref(std::string_view ref, uint32_t& row, uint32_t& col) {
    size_t i = 0;
    // A '$' is allowed before the letters and before the digits.
    if (i < ref.size() && ref[i] == '$') ++i;
    uint32_t c = 0;
    size_t letters = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        char ch = ref[i];
        if (ch >= 'a') ch = char(ch - 'a' + 'A');
        c = c * 26 + uint32_t(ch - 'A' + 1);
        ++i;
        // More than three letters is refused. Up to three are accepted, so columns run to ZZZ,
        // which is 18278.
        if (++letters > 3) return false;
    }
    if (letters == 0) return false;
    if (i < ref.size() && ref[i] == '$') ++i;
    uint64_t r = 0;
    size_t digits = 0;
    while (i < ref.size() && is_digit(ref[i])) {
        r = r * 10 + uint64_t(ref[i] - '0');
        // Stops at the first digit that goes past row 1048576, so long digit strings cannot
        // overflow r.
        if (r > 1048576) return false;
        ++i;
        ++digits;
    }
    if (digits == 0 || i != ref.size() || r == 0) return false;
    row = uint32_t(r);
    col = c;
    return true;
}

// Each kind's index refers to its own table. SharedString uses the workbook's shared strings.
// String and BigInt use strings_. The date and time kinds use datetimes_, and Duration uses
// durations_.
void Sheet::append_text(std::string& out, const CellValue& v) const {
    using K = CellValue::Kind;
    switch (v.kind) {
        case K::None: return;
        case K::SharedString: out += (*shared_strings_)[v.index]; return;
        case K::String:
        case K::BigInt: out += strings_[v.index]; return;
        case K::Int: {
            char buf[24];
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.i);
            out.append(buf, p);
            return;
        }
        // The host's float representation keeps a trailing ".0", so a float 3.0 differs from the
        // integer 3.
        case K::Float: host::append_repr_float(out, v.f); return;
        // Booleans use the host spellings True and False.
        case K::Bool: out += v.i ? "True" : "False"; return;
        case K::DateTime: out += format_datetime(datetimes_[v.index]); return;
        case K::Date: out += format_date(datetimes_[v.index]); return;
        case K::Time: out += format_time(datetimes_[v.index]); return;
        case K::Duration: out += format_duration(durations_[v.index]); return;
    }
}

std::string Sheet::text(const CellValue& v) const {
    std::string out;
    append_text(out, v);
    return out;
}

// For every kind other than SharedString, the index is read as a position in strings_, so this
// suits only String and BigInt values.
const std::string& Sheet::string_at(const CellValue& v) const {
    return v.kind == CellValue::Kind::SharedString ? (*shared_strings_)[v.index] : strings_[v.index];
}

}  // namespace orvant::xlsx
