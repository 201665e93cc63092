// The installed logger and the global ceiling.
#include "common/log.hpp"

namespace velmora::log {

Result<void> set_logger(Logger* logger, Level max_level) {
    // A second install fails and leaves the logger and ceiling unchanged.
    if (detail::g_logger != nullptr) return make_error("a logger is already installed");
    detail::g_logger = logger;
    detail::g_max_level = max_level;
    return {};
}

void emit(Level level, std::string_view target, std::string_view message) {
    if (detail::g_logger != nullptr && enabled(level)) detail::g_logger->log(level, target, message);
}

void reset_for_testing() {
    detail::g_logger = nullptr;
    // Off disables every level, so nothing is emitted until set_logger runs again.
    detail::g_max_level = Level::Off;
}

} // namespace velmora::log
