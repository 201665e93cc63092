// Result<T>: a value or an error message, the shape of std::expected (not yet in every toolchain we build on).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

/// The error half of a Result: the message text that reaches the user.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

/// Thrown only for states the design treats as impossible.
class InternalError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Fails an invariant check: an internal error, never a user-facing one.
[[noreturn]] inline void fail_check(const char* condition, const char* file, int line) {
    throw InternalError(std::string("invariant violated: ") + condition + " (" + file + ":" + std::to_string(line) +
                        ")");
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return m_data.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(m_data).message; }
    Error take_error() && { return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, Error> m_data;
};

/// Result<void>: success or an error message.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}
    bool has_value() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return !m_failed; }
    const std::string& error() const { return m_error; }
    Error take_error() && { return Error{std::move(m_error)}; }

private:
    std::string m_error;
    bool m_failed = false;
};

} // namespace velmora

/// Checks an invariant in debug builds (tests and the sanitizer build run them); free in release builds.
#ifdef NDEBUG
#define VELMORA_DEBUG_CHECK(condition) ((void)0)
#else
#define VELMORA_DEBUG_CHECK(condition) ((condition) ? (void)0 : ::velmora::fail_check(#condition, __FILE__, __LINE__))
#endif

/// Propagates the error of a Result expression, otherwise yields its value.
#define VELMORA_TRY(var, expr)                                                                                         \
    auto var##_result_ = (expr);                                                                                       \
    if (!var##_result_.has_value()) return std::move(var##_result_).take_error();                                      \
    auto var = std::move(var##_result_).value()
