// A hook through which long native loops ask the host whether to stop (Ctrl-C in Python).
#pragma once

namespace velmora::interrupt {

using Check = bool (*)() noexcept;

namespace detail {
inline Check g_check = nullptr;
} // namespace detail

inline constexpr const char* kInterrupted = "interrupted";

/// Installed once by the host; the check runs with the host's own locks held.
inline void set_check(Check check) noexcept { detail::g_check = check; }

/// True when the host asked to stop. Long loops call this every few thousand steps and then fail with
/// kInterrupted, leaving the host to report its own reason.
inline bool requested() noexcept { return detail::g_check != nullptr && detail::g_check(); }

} // namespace velmora::interrupt
