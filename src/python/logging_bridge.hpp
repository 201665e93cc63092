// The bridge from the core's logging facade to Python's logging module.
#pragma once

namespace velmora::python {

/// Installs the process-wide bridge; false with the internal-error exception set on failure.
bool install_logging_bridge() noexcept;

} // namespace velmora::python
