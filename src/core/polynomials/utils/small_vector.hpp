// A vector of trivially copyable values that keeps its first N elements inline: short monomials never allocate.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace velmora::polynomials::utils {

// Storage is a union of N inline elements and a heap pointer, and m_capacity == N alone marks the
// inline state. This holds because reserve only allocates when asked for more than the current
// capacity, which starts at N, so a heap buffer always has more than N slots. Elements are moved
// with memcpy and memmove and never constructed or destroyed, which the trivially-copyable
// assertion permits.
template <class T, std::uint32_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept = default;
    SmallVector(const SmallVector& other) { assign(other.data(), other.m_size); }
    SmallVector(SmallVector&& other) noexcept { steal(other); }
    // Size is zeroed first so that a reserve inside assign copies no stale elements. An existing
    // heap buffer that is already large enough is kept and reused.
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            m_size = 0;
            assign(other.data(), other.m_size);
        }
        return *this;
    }
    // release frees this vector's own heap buffer before steal overwrites the pointer. steal
    // expects this vector to hold no heap buffer.
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~SmallVector() { release(); }

    std::uint32_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    T* data() noexcept { return is_inline() ? m_inline : m_heap; }
    const T* data() const noexcept { return is_inline() ? m_inline : m_heap; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + m_size; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + m_size; }
    T& operator[](std::uint32_t i) noexcept { return data()[i]; }
    const T& operator[](std::uint32_t i) const noexcept { return data()[i]; }
    T& back() noexcept { return data()[m_size - 1]; }
    const T& back() const noexcept { return data()[m_size - 1]; }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }

    // Grows to exactly `capacity`, never beyond it. The live elements are copied before release,
    // because release frees the buffer they are read from. release also resets m_capacity to N,
    // which is why m_capacity is set again afterwards.
    void reserve(std::uint32_t capacity) {
        if (capacity <= m_capacity) return;
        T* heap = static_cast<T*>(::operator new(sizeof(T) * capacity));
        std::memcpy(static_cast<void*>(heap), data(), sizeof(T) * m_size);
        release();
        m_heap = heap;
        m_capacity = capacity;
    }
    // By value: the argument may be an element of this vector, which growth would free or overwrite.
    void push_back(T value) {
        // Capacity doubles from N, e.g. N = 4: the fifth push reserves 8 and the ninth reserves
        // 16.
        if (m_size == m_capacity) reserve(m_capacity * 2);
        data()[m_size++] = value;
    }
    /// `first` must not point into this vector.
    void append(const T* first, std::uint32_t count) {
        if (count == 0) return; // `first` may then be null, which memcpy does not accept
        if (m_size + count > m_capacity) reserve(std::max(m_size + count, m_capacity * 2));
        std::memcpy(static_cast<void*>(data() + m_size), first, sizeof(T) * count);
        m_size += count;
    }
    // `position` may be at most size(). The shift uses memmove because source and destination
    // overlap. data() is read only after the possible growth.
    void insert(std::uint32_t position, T value) {
        if (m_size == m_capacity) reserve(m_capacity * 2);
        T* d = data();
        std::memmove(static_cast<void*>(d + position + 1), d + position, sizeof(T) * (m_size - position));
        d[position] = value;
        ++m_size;
    }
    // `position` must be below size(). The elements after it move down one slot.
    void erase(std::uint32_t position) {
        T* d = data();
        std::memmove(static_cast<void*>(d + position), d + position + 1, sizeof(T) * (m_size - position - 1));
        --m_size;
    }
    void clear() noexcept { m_size = 0; }

    friend bool operator==(const SmallVector& a, const SmallVector& b) noexcept {
        return a.m_size == b.m_size && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    bool is_inline() const noexcept { return m_capacity == N; }
    void assign(const T* first, std::uint32_t count) {
        // The fast path copies all N inline slots, whatever `count` is, so `first` must have N
        // readable elements. A source SmallVector always provides that: its inline array or a heap
        // buffer larger than N.
        if (count <= N && is_inline()) {
            // A fixed-size copy compiles to a few register moves; short monomials take this path.
            if (count != 0) std::memcpy(static_cast<void*>(m_inline), first, sizeof(T) * N);
            m_size = count;
            return;
        }
        if (count > m_capacity) reserve(count);
        std::memcpy(static_cast<void*>(data()), first, sizeof(T) * count);
        m_size = count;
    }
    // Inline contents are copied by bytes and a heap buffer changes owner. `other` is left empty
    // and inline, so its destructor frees nothing.
    void steal(SmallVector& other) noexcept {
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        if (other.is_inline()) std::memcpy(static_cast<void*>(m_inline), other.m_inline, sizeof(T) * N);
        else m_heap = other.m_heap;
        other.m_size = 0;
        other.m_capacity = N;
    }
    // Leaves m_size as it is; callers either reset it or overwrite it.
    void release() noexcept {
        if (!is_inline()) ::operator delete(m_heap);
        m_capacity = N;
    }

    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = N;
    union {
        T m_inline[N];
        T* m_heap;
    };
};

} // namespace velmora::polynomials::utils
