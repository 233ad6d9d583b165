#pragma once
// A property as the platform's classes expose them: reads and writes go
// through the owner's getter and setter, so `Edit1->Text = ""` has its effect.
#include <functional>
#include <utility>

template <typename T> class TProperty {
public:
    using Getter = std::function<T()>;
    using Setter = std::function<void(const T&)>;
    TProperty(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}
    TProperty(const TProperty&) = delete;

    operator T() const { return get_(); }
    T operator()() const { return get_(); }
    TProperty& operator=(const T& value) {
        set_(value);
        return *this;
    }
    TProperty& operator=(const TProperty& other) {
        set_(other.get_());
        return *this;
    }
    template <typename U> bool operator==(const U& other) const { return get_() == other; }

private:
    Getter get_;
    Setter set_;
};
