// PyInit__accelerate and the module tree: eleven single-instance modules, ten sys.modules keys.
#include <cstdint>

#include "binding/guard.hpp"
#include "binding/py_ref.hpp"
#include "common/interrupt.hpp"
#include "logging_bridge.hpp"
#include "polynomials/classes.hpp"
#include "relaxations/variants.hpp"

namespace velmora::python {

namespace {

PyObject* g_internal_error = nullptr;

/// One module definition: created at most once per process, remembered with its interpreter.
struct ModuleSlot {
    PyModuleDef def;
    void (*init)(PyObject* module);
    PyObject* module = nullptr;
    std::int64_t interpreter = -1;
};

PyObject* get_module(ModuleSlot& slot);

/// sys.modules, checked to be a dictionary.
Ref sys_modules() {
    Ref sys = Ref::checked(PyImport_ImportModule("sys"));
    Ref modules = Ref::checked(PyObject_GetAttrString(sys.get(), "modules"));
    if (!PyDict_Check(modules.get())) raise(PyExc_TypeError, "sys.modules is not a dictionary");
    return modules;
}

void register_module(const char* key, PyObject* module) {
    Ref modules = sys_modules();
    if (PyDict_SetItemString(modules.get(), key, module) < 0) throw PythonError{};
}

/// Creates a child module and adds it to `parent` under its own name.
Ref add_submodule(PyObject* parent, ModuleSlot& child) {
    Ref module = Ref::steal(get_module(child));
    if (!module) {
        PyErr_Clear();
        throw InternalError("failed to wrap pymodule");
    }
    add_to_module(parent, child.def.m_name, module.get());
    return module;
}

void add_and_register(PyObject* parent, ModuleSlot& child, const char* key) {
    add_submodule(parent, child);
    Ref attribute = Ref::checked(PyObject_GetAttrString(parent, child.def.m_name));
    register_module(key, attribute.get());
}

#define VELMORA_MODULE_DEF(name, doc)                                                                                  \
    PyModuleDef { PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr }

void init_commutative_operators(PyObject* m) { init_operators_module(m, true); }
void init_commutative_monomials(PyObject* m) { init_monomials_module(m, true); }
void init_commutative_polynomials(PyObject* m) { init_polynomials_module(m, true); }
void init_noncommutative_operators(PyObject* m) { init_operators_module(m, false); }
void init_noncommutative_monomials(PyObject* m) { init_monomials_module(m, false); }
void init_noncommutative_polynomials(PyObject* m) { init_polynomials_module(m, false); }

ModuleSlot g_commutative_operators{VELMORA_MODULE_DEF("_commutative_operators", ""), &init_commutative_operators};
ModuleSlot g_commutative_monomials{VELMORA_MODULE_DEF("_commutative_monomials", ""), &init_commutative_monomials};
ModuleSlot g_commutative_polynomials_inner{VELMORA_MODULE_DEF("_commutative_polynomials", ""),
                                           &init_commutative_polynomials};
ModuleSlot g_noncommutative_operators{VELMORA_MODULE_DEF("_noncommutative_operators", ""),
                                      &init_noncommutative_operators};
ModuleSlot g_noncommutative_monomials{VELMORA_MODULE_DEF("_noncommutative_monomials", ""),
                                      &init_noncommutative_monomials};
ModuleSlot g_noncommutative_polynomials_inner{VELMORA_MODULE_DEF("_noncommutative_polynomials", ""),
                                              &init_noncommutative_polynomials};

void init_commutative_family(PyObject* m) {
    sys_modules();
    const char* base = "velmora._accelerate.polynomials.commutative_polynomials.";
    add_and_register(m, g_commutative_operators, (std::string(base) + "_operators").c_str());
    add_and_register(m, g_commutative_monomials, (std::string(base) + "_monomials").c_str());
    add_and_register(m, g_commutative_polynomials_inner, (std::string(base) + "_polynomials").c_str());
}

void init_noncommutative_family(PyObject* m) {
    sys_modules();
    const char* base = "velmora._accelerate.polynomials.noncommutative_polynomials.";
    add_and_register(m, g_noncommutative_operators, (std::string(base) + "_operators").c_str());
    add_and_register(m, g_noncommutative_monomials, (std::string(base) + "_monomials").c_str());
    add_and_register(m, g_noncommutative_polynomials_inner, (std::string(base) + "_polynomials").c_str());
}

ModuleSlot g_commutative{VELMORA_MODULE_DEF("commutative_polynomials", ""), &init_commutative_family};
ModuleSlot g_noncommutative{VELMORA_MODULE_DEF("noncommutative_polynomials", ""), &init_noncommutative_family};

void init_polynomials(PyObject* m) {
    init_rewriting_strategy(m);
    add_submodule(m, g_commutative);
    register_module("velmora._accelerate.polynomials.commutative_polynomials",
                    Ref::checked(PyObject_GetAttrString(m, "commutative_polynomials")).get());
    add_submodule(m, g_noncommutative);
    register_module("velmora._accelerate.polynomials.noncommutative_polynomials",
                    Ref::checked(PyObject_GetAttrString(m, "noncommutative_polynomials")).get());
}

void init_relaxations(PyObject* m) {
    init_constraint_classes(m);
    init_moment_matrix_classes(m);
    init_relaxation_classes(m);
    init_get_relaxation(m);
}

ModuleSlot g_polynomials{VELMORA_MODULE_DEF("polynomials", ""), &init_polynomials};
ModuleSlot g_relaxations{VELMORA_MODULE_DEF("relaxations", ""), &init_relaxations};

void init_root(PyObject* m) {
    add_submodule(m, g_polynomials);
    register_module("velmora._accelerate.polynomials", Ref::checked(PyObject_GetAttrString(m, "polynomials")).get());
    add_submodule(m, g_relaxations);
    register_module("velmora._accelerate.relaxations", Ref::checked(PyObject_GetAttrString(m, "relaxations")).get());
}

ModuleSlot g_root{VELMORA_MODULE_DEF("_accelerate", "A Python module implemented natively in C++."), &init_root};

std::int64_t current_interpreter() { return PyInterpreterState_GetID(PyInterpreterState_Get()); }

PyObject* get_module(ModuleSlot& slot) {
    return guard([&]() -> PyObject* {
        const std::int64_t interpreter = current_interpreter();
        if (slot.module != nullptr) {
            if (slot.interpreter != interpreter)
                raise(PyExc_ImportError, "velmora._accelerate does not support sub-interpreters");
            return Py_NewRef(slot.module);
        }
        if (slot.interpreter != -1 && slot.interpreter != interpreter)
            raise(PyExc_ImportError, "velmora._accelerate does not support sub-interpreters");
        Ref module = Ref::checked(PyModule_Create(&slot.def));
        slot.interpreter = interpreter;
        slot.init(module.get());
        // Kept for the life of the process: every later request returns this same object.
        slot.module = Py_NewRef(module.get());
        return module.release();
    });
}

bool g_bridge_installed = false;

} // namespace

PyObject* internal_error_type() noexcept { return g_internal_error ? g_internal_error : PyExc_SystemError; }

bool init_internal_error_type() noexcept {
    if (g_internal_error != nullptr) return true;
    g_internal_error = PyErr_NewExceptionWithDoc(
        "velmora._accelerate.InternalError",
        "An impossible state was reached inside velmora; please report it as a bug.", PyExc_BaseException, nullptr);
    return g_internal_error != nullptr;
}

} // namespace velmora::python

using namespace velmora::python;

extern "C" {

PyMODINIT_FUNC PyInit__accelerate(void) {
    if (!init_internal_error_type()) return nullptr;
    if (!g_bridge_installed) {
        if (!install_logging_bridge()) return nullptr;
        g_bridge_installed = true;
        velmora::interrupt::set_check([]() noexcept { return PyErr_CheckSignals() != 0; });
    }
    return get_module(g_root);
}

PyMODINIT_FUNC PyInit_polynomials(void) { return get_module(g_polynomials); }
PyMODINIT_FUNC PyInit_relaxations(void) { return get_module(g_relaxations); }
PyMODINIT_FUNC PyInit_commutative_polynomials(void) { return get_module(g_commutative); }
PyMODINIT_FUNC PyInit_noncommutative_polynomials(void) { return get_module(g_noncommutative); }
PyMODINIT_FUNC PyInit__commutative_operators(void) { return get_module(g_commutative_operators); }
PyMODINIT_FUNC PyInit__commutative_monomials(void) { return get_module(g_commutative_monomials); }
PyMODINIT_FUNC PyInit__commutative_polynomials(void) { return get_module(g_commutative_polynomials_inner); }
PyMODINIT_FUNC PyInit__noncommutative_operators(void) { return get_module(g_noncommutative_operators); }
PyMODINIT_FUNC PyInit__noncommutative_monomials(void) { return get_module(g_noncommutative_monomials); }
PyMODINIT_FUNC PyInit__noncommutative_polynomials(void) { return get_module(g_noncommutative_polynomials_inner); }
}
