// Forwards the core's log records to Python's logging module (installed once, at import).
#include "logging_bridge.hpp"

#include <array>
#include <new>
#include <string>
#include <unordered_map>

#include "binding/guard.hpp"
#include "binding/py_ref.hpp"
#include "common/log.hpp"

namespace velmora::python {

namespace {

int python_level(log::Level level) {
    switch (level) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    case log::Level::Debug: return 10;
    default: return 5;
    }
}

class PythonLoggingBridge final : public log::Logger {
public:
    explicit PythonLoggingBridge(Ref logging) : m_logging(std::move(logging)) {}

    void log(log::Level level, std::string_view target, std::string_view message) override {
        if (level == log::Level::Trace || level == log::Level::Off) return;
        // Once a handler asked to stop, later records are not forwarded: the caller is about to see that request.
        if (has_deferred_fatal()) return;
        // A record may be emitted while an exception is pending; it must survive the call into Python.
        Ref pending = take_exception();
        try {
            forward(level, target, message);
        } catch (const PythonError&) {
            // The native operation cannot be abandoned half-way, so an interrupt, exit request or memory error
            // from a handler is held and raised to the caller when the operation returns (or stops early).
            if (is_fatal_pending()) defer_fatal_exception();
            else PyErr_WriteUnraisable(nullptr);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            defer_fatal_exception();
        } catch (...) {
            PyErr_Clear();
        }
        restore_exception(std::move(pending));
    }

private:
    struct Target {
        Ref logger;
        std::array<signed char, 6> enabled{-1, -1, -1, -1, -1, -1};
    };

    void forward(log::Level level, std::string_view target, std::string_view message) {
        auto it = m_targets.find(std::string(target));
        if (it == m_targets.end()) {
            std::string name;
            for (std::size_t i = 0; i < target.size(); ++i) {
                const bool separator = target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':';
                name.push_back(separator ? '.' : target[i]);
                if (separator) ++i;
            }
            Ref logger = Ref::checked(PyObject_CallMethod(m_logging.get(), "getLogger", "s", name.c_str()));
            it = m_targets.emplace(std::string(target), Target{std::move(logger)}).first;
        }
        Target& t = it->second;
        const int pylevel = python_level(level);
        auto& cached = t.enabled[static_cast<std::size_t>(level)];
        if (cached < 0) {
            Ref answer = Ref::checked(PyObject_CallMethod(t.logger.get(), "isEnabledFor", "i", pylevel));
            int truth = PyObject_IsTrue(answer.get());
            if (truth < 0) throw PythonError{};
            cached = static_cast<signed char>(truth);
        }
        if (!cached) return;
        Ref name = Ref::checked(PyObject_GetAttrString(t.logger.get(), "name"));
        Ref msg = Ref::checked(
            PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "surrogatepass"));
        Ref record = Ref::checked(PyObject_CallMethod(t.logger.get(), "makeRecord", "OisiO()O", name.get(), pylevel, "",
                                                      0, msg.get(), Py_None));
        Ref handled = Ref::checked(PyObject_CallMethod(t.logger.get(), "handle", "O", record.get()));
    }

    Ref m_logging;
    std::unordered_map<std::string, Target> m_targets;
};

} // namespace

bool install_logging_bridge() noexcept {
    return guarded<bool>(false, [] {
        Ref logging = Ref::steal(PyImport_ImportModule("logging"));
        if (!logging) {
            discard_error();
            throw InternalError("Failed to initialize python logging");
        }
        // Lives for the life of the process, like the modules.
        auto* bridge = new PythonLoggingBridge(std::move(logging));
        auto installed = log::set_logger(bridge, log::Level::Debug);
        if (!installed) {
            delete bridge;
            throw InternalError(installed.error());
        }
        return true;
    });
}

} // namespace velmora::python
