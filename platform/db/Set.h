#pragma once
// A small set of enumeration values, written as Set<T>() << a << b.
#include <cstdint>

template <typename T> class Set {
public:
    Set() = default;
    Set& operator<<(T v) {
        bits_ |= bit(v);
        return *this;
    }
    Set& operator>>(T v) {
        bits_ &= ~bit(v);
        return *this;
    }
    bool Contains(T v) const { return (bits_ & bit(v)) != 0; }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const Set&) const = default;

private:
    static uint64_t bit(T v) { return uint64_t(1) << static_cast<unsigned>(v); }
    uint64_t bits_ = 0;
};
