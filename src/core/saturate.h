#pragma once
// Counters that a peer can raise (scores, kills, byte counts) stop at their type's limits
// instead of wrapping: a hostile or long-running server must not turn a score negative or make
// the arithmetic undefined.
#include <limits>
#include <type_traits>
#include <utility>

// a + b, held at the type's largest (or smallest) value when the sum does not fit.
template <typename T>
constexpr T saturate_add(T a, T b) {
    static_assert(std::is_integral_v<T>);
    T sum{};
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b < T{0} ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// `value` in the range of T, held at T's limits when it lies outside.
template <typename T, typename V>
constexpr T saturate_cast(V value) {
    static_assert(std::is_integral_v<T> && std::is_integral_v<V>);
    if (std::cmp_less(value, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (std::cmp_greater(value, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return (T)value;
}
