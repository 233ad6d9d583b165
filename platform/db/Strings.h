#pragma once
// A list of texts: a query's statement lines, a choice box's entries.
#include <functional>
#include <string>
#include <vector>

class TStrings {
public:
    virtual ~TStrings() = default;
    int Add(const std::string& s);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Strings(int i) const { return items_.at(i); }
    const std::string& operator[](int i) const { return items_.at(i); }
    int IndexOf(const std::string& s) const;
    // The lines joined by line breaks.
    std::string Text() const;
    void SetText(const std::string& text);
    const std::vector<std::string>& Items() const { return items_; }
    // Called after every change, so that the owner can react (a query closes).
    std::function<void()> OnChange;

private:
    void Changed() {
        if (OnChange) OnChange();
    }
    std::vector<std::string> items_;
};
