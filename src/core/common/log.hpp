// Logging facade: leveled records with a target; a disabled record costs one comparison and is never formatted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/text.hpp"

namespace velmora::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// Receives every enabled record. Installed once per process.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(Level level, std::string_view target, std::string_view message) = 0;
    /// Whether a record of this level and target would be kept: asked before the record is formatted, so
    /// that a record nobody keeps costs no formatting.
    virtual bool wants(Level, std::string_view) { return true; }
};

namespace detail {
inline Level g_max_level = Level::Off;
inline Logger* g_logger = nullptr;
} // namespace detail

inline bool enabled(Level level) noexcept { return level <= detail::g_max_level; }
/// Below the global ceiling, and kept by the installed logger for this target.
inline bool enabled(Level level, std::string_view target) {
    return level <= detail::g_max_level && detail::g_logger != nullptr && detail::g_logger->wants(level, target);
}
inline Level max_level() noexcept { return detail::g_max_level; }

/// Installs the process-wide logger; fails when one is already installed.
Result<void> set_logger(Logger* logger, Level max_level);

/// Forwards an already formatted record; callers check `enabled` first (VELMORA_LOG does).
void emit(Level level, std::string_view target, std::string_view message);

/// For tests of the facade only: removes the installed logger.
void reset_for_testing();

} // namespace velmora::log

/// Logs `fill(pattern, args...)`; the arguments are evaluated only when the level is enabled and the logger keeps
/// records of this target at this level.
#define VELMORA_LOG(level, target, ...)                                                                                \
    do {                                                                                                               \
        if (::velmora::log::enabled(level) && ::velmora::log::enabled(level, target))                                  \
            ::velmora::log::emit(level, target, ::velmora::text::fill(__VA_ARGS__));                                   \
    } while (false)
