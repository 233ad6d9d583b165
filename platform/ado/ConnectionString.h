#pragma once
// The OLE DB connection-string syntax: keyword=value pairs joined by ";".
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The blanks the syntax ignores around keywords and values, and their removal.
bool IsConnectionBlank(char c);
std::string TrimConnectionValue(const std::string& s);

// A value that holds ";", a single or double quote, or begins or ends with a blank
// is enclosed in double quotes, each double quote inside written twice.
std::string QuoteConnectionValue(const std::string& value);

class TConnectionString {
public:
    // Parses "k=v;k2='v 2';k3=\"a\"\"b\"". Keywords compare without regard to case.
    // Throws EDatabaseError on an unterminated quote.
    static TConnectionString Parse(const std::string& text);
    std::optional<std::string> Get(const std::string& keyword) const;
    std::string GetOr(const std::string& keyword, const std::string& fallback) const;
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};
