#pragma once
// A growable array of plain values in one block. A large block is mapped from the system
// on its own and grows by moving its pages, not copying them: a table of hundreds of
// thousands of cells never exists twice while it grows, its unused capacity takes no
// memory, and none of it stays behind in the heap when it is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace xls::detail {

template <class T> class PodArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodArray() = default;
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;
    PodArray(PodArray&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)),
          cap_(std::exchange(o.cap_, 0)), mapped_(std::exchange(o.mapped_, false)) {}
    PodArray& operator=(PodArray&& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        std::swap(cap_, o.cap_);
        std::swap(mapped_, o.mapped_);
        return *this;
    }
    ~PodArray() { Release(); }

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* data() { return p_; }
    const T* data() const { return p_; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + n_; }
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }
    T& back() { return p_[n_ - 1]; }
    const T& back() const { return p_[n_ - 1]; }

    void reserve(size_t n) {
        if (n <= cap_) return;
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
#ifdef __linux__
        if (mapped_ || n * sizeof(T) >= kMapAt) {
            const size_t bytes = Pages(n * sizeof(T));
            void* q = mapped_ ? ::mremap(p_, Pages(cap_ * sizeof(T)), bytes, MREMAP_MAYMOVE)
                              : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (q == MAP_FAILED) throw std::bad_alloc();
            if (!mapped_) {
                if (n_) std::memcpy(q, p_, n_ * sizeof(T));
                std::free(p_);
                mapped_ = true;
            }
            p_ = static_cast<T*>(q);
            cap_ = bytes / sizeof(T);
            return;
        }
#endif
        void* q = std::realloc(p_, n * sizeof(T));
        if (!q) throw std::bad_alloc();
        p_ = static_cast<T*>(q);
        cap_ = n;
    }
    void push_back(const T& v) {
        if (n_ == cap_) Grow(n_ + 1);
        p_[n_++] = v;
    }
    // Appends `k` values, returning the first of them; their content is the caller's.
    T* Extend(size_t k) {
        if (n_ + k > cap_) Grow(n_ + k);
        T* at = p_ + n_;
        n_ += k;
        return at;
    }
    void append(const T* from, size_t k) {
        if (!k) return;
        std::memcpy(Extend(k), from, k * sizeof(T));
    }
    T* insert(size_t at, const T& v) {
        if (n_ == cap_) Grow(n_ + 1);
        std::memmove(p_ + at + 1, p_ + at, (n_ - at) * sizeof(T));
        p_[at] = v;
        ++n_;
        return p_ + at;
    }
    void erase(size_t at) {
        std::memmove(p_ + at, p_ + at + 1, (n_ - at - 1) * sizeof(T));
        --n_;
    }
    void pop_back() {
        --n_;
    }
    void clear() {
        n_ = 0;
    }

private:
    static constexpr size_t kMapAt = 256 * 1024;
    static size_t Pages(size_t bytes) {
        return (bytes + 4095) & ~size_t(4095);
    }
    void Release() {
#ifdef __linux__
        if (mapped_) {
            ::munmap(p_, Pages(cap_ * sizeof(T)));
            return;
        }
#endif
        std::free(p_);
    }
    void Grow(size_t need) {
        size_t cap = cap_ < 16 ? 16 : 2 * cap_;
        reserve(cap < need ? need : cap);
    }

    T* p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
    bool mapped_ = false;
};

} // namespace xls::detail
