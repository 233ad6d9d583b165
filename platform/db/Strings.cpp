#include "Strings.h"

int TStrings::Add(const std::string& s) {
    items_.push_back(s);
    Changed();
    return Count() - 1;
}

void TStrings::Clear() {
    items_.clear();
    Changed();
}

int TStrings::IndexOf(const std::string& s) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == s) return static_cast<int>(i);
    return -1;
}

std::string TStrings::Text() const {
    std::string t;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i) t += "\n";
        t += items_[i];
    }
    return t;
}

void TStrings::SetText(const std::string& text) {
    items_.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string line =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (nl == std::string::npos) {
            if (!line.empty()) items_.push_back(line);
            break;
        }
        items_.push_back(line);
        start = nl + 1;
    }
    Changed();
}
