#include "ConnectionString.h"

#include "Exception.h"

#include <algorithm>

namespace {
bool isBlank(char c) {
    return IsConnectionBlank(c);
}
std::string trim(const std::string& s) {
    return TrimConnectionValue(s);
}

bool sameKeyword(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

bool IsConnectionBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string TrimConnectionValue(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsConnectionBlank(s[b]))
        ++b;
    while (e > b && IsConnectionBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string QuoteConnectionValue(const std::string& value) {
    bool needs = value.find_first_of(";'\"") != std::string::npos ||
                 (!value.empty() && (isBlank(value.front()) || isBlank(value.back())));
    if (!needs) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

TConnectionString TConnectionString::Parse(const std::string& text) {
    TConnectionString cs;
    size_t i = 0, n = text.size();
    while (i < n) {
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            // An entry without "=" carries nothing; skip it.
            if (semi == std::string::npos) break;
            i = semi + 1;
            continue;
        }
        std::string keyword = trim(text.substr(i, eq - i));
        i = eq + 1;
        while (i < n && isBlank(text[i]))
            ++i;
        std::string value;
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            char q = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == q) {
                    if (i + 1 < n && text[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                throw EDatabaseError("Format of the initialization string is not valid: a quoted "
                                     "value is not closed.");
            while (i < n && isBlank(text[i]))
                ++i;
            if (i < n && text[i] != ';')
                throw EDatabaseError("Format of the initialization string is not valid: a quoted "
                                     "value is followed by other text.");
        } else {
            size_t end = text.find(';', i);
            value = trim(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? n : end;
        }
        if (i < n && text[i] == ';') ++i;
        if (keyword.empty()) continue;
        auto it = std::find_if(cs.entries_.begin(), cs.entries_.end(),
                               [&](const auto& e) { return sameKeyword(e.first, keyword); });
        if (it != cs.entries_.end())
            it->second = value;
        else
            cs.entries_.emplace_back(keyword, value);
    }
    return cs;
}

std::optional<std::string> TConnectionString::Get(const std::string& keyword) const {
    for (const auto& e : entries_)
        if (sameKeyword(e.first, keyword)) return e.second;
    return std::nullopt;
}

std::string TConnectionString::GetOr(const std::string& keyword,
                                     const std::string& fallback) const {
    auto v = Get(keyword);
    return v ? *v : fallback;
}
