#include "FormatSettings.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

TFormatSettings FormatSettings;

void InitFormatSettings() {
    // The user's numeric locale, read once; number parsing below stays in the C locale.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "")) {
        const lconv* lc = std::localeconv();
        if (lc && lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1])
            FormatSettings.DecimalSeparator = lc->decimal_point[0];
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // to_chars ignores the process locale, which the toolkit sets from the environment.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, 15);
    *res.ptr = '\0';
    // "1e+20" -> "1E20", "1e-05" -> "1E-5", "." -> the locale's separator.
    std::string out;
    for (const char* p = buf; *p; ++p) {
        if (*p == 'e') {
            out += 'E';
            ++p;
            bool negative = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            while (*p == '0' && p[1])
                ++p;
            if (negative) out += '-';
            out += p;
            break;
        }
        out += *p == '.' ? FormatSettings.DecimalSeparator : *p;
    }
    return out;
}

std::optional<double> TextToFloat(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    if (b == e) return std::nullopt;
    std::string s;
    bool digits = false, sep = false, exp = false, expDigits = false;
    for (size_t i = b; i < e; ++i) {
        char c = text[i];
        bool atStart = s.empty() || (exp && (s.back() == 'e'));
        if ((c == '+' || c == '-') && atStart) {
            s += c;
        } else if (c >= '0' && c <= '9') {
            s += c;
            (exp ? expDigits : digits) = true;
        } else if (c == FormatSettings.DecimalSeparator && !sep && !exp) {
            s += '.';
            sep = true;
        } else if ((c == 'e' || c == 'E') && digits && !exp) {
            s += 'e';
            exp = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits || (exp && !expDigits)) return std::nullopt;
    if (s[0] == '+') s.erase(0, 1);
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    if (std::isinf(v)) return std::nullopt;
    return v;
}
