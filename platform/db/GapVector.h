#pragma once
// A sequence indexed as fast as a vector that also grows cheaply at its front.

#include <algorithm>
#include <cstddef>
#include <vector>

// Items live in buf_[head_, head_ + size_): the room before head_ takes items put in front,
// and an item put inside moves the shorter side. For trivially copyable T (pointers).
template <typename T> class TGapVector {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return buf_[head_ + i]; }
    const T& operator[](size_t i) const { return buf_[head_ + i]; }
    T* begin() { return buf_.data() + head_; }
    T* end() { return begin() + size_; }
    const T* begin() const { return buf_.data() + head_; }
    const T* end() const { return begin() + size_; }

    void clear() {
        buf_.clear();
        head_ = size_ = 0;
    }
    template <typename It> void assign(It first, It last) {
        buf_.assign(first, last);
        head_ = 0;
        size_ = buf_.size();
    }
    void push_back(T v) { insert(size_, v); }
    // Puts v at position pos (0 ... size()).
    void insert(size_t pos, T v) {
        if (pos < size_ / 2) {
            if (head_ == 0) regrow();
            --head_;
            std::copy(begin() + 1, begin() + 1 + pos, begin());
        } else {
            if (head_ + size_ == buf_.size()) regrow();
            std::copy_backward(begin() + pos, end(), end() + 1);
        }
        ++size_;
        (*this)[pos] = v;
    }
    void erase(size_t pos) {
        if (pos < size_ / 2) {
            std::copy_backward(begin(), begin() + pos, begin() + pos + 1);
            ++head_;
        } else {
            std::copy(begin() + pos + 1, end(), begin() + pos);
        }
        --size_;
    }

private:
    // Room for as many again, split between the two ends.
    void regrow() {
        const size_t room = std::max<size_t>(size_, 8);
        std::vector<T> grown(size_ + 2 * room);
        std::copy(begin(), end(), grown.begin() + room);
        buf_.swap(grown);
        head_ = room;
    }

    std::vector<T> buf_;
    size_t head_ = 0;
    size_t size_ = 0;
};
