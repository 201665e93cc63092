// PyInit__accelerate and the module tree: eleven single-instance modules, ten sys.modules keys.
#include <cstdint>
#include <vector>

#include "binding/guard.hpp"
#include "binding/py_ref.hpp"
#include "common/interrupt.hpp"
#include "logging_bridge.hpp"
#include "polynomials/classes.hpp"
#include "relaxations/variants.hpp"

namespace velmora::python {

namespace {

// Created once by init_internal_error_type and kept for the life of the process. While it is still
// null, internal_error_type reports SystemError instead.
PyObject* g_internal_error = nullptr;

struct ModuleSlot;

/// A child module and the sys.modules key its parent registers it under.
struct Child {
    // Points at another global slot and does not own it. The same slot pointer is followed on
    // first creation and again on re-registration.
    ModuleSlot* slot;
    // This is the full dotted sys.modules key. The attribute on the parent uses the child's short
    // def.m_name instead.
    const char* key;
};

/// One module definition: created at most once per process, remembered with its interpreter.
struct ModuleSlot {
    // PyModule_Create keeps a pointer to this definition, so the slot has to outlive every module
    // made from it. The slots are namespace-scope globals for that reason.
    PyModuleDef def;
    // Runs once, on the freshly created module, before the module is cached. Parents build their
    // children from here, so a whole subtree is created by the first call that reaches it.
    void (*init)(PyObject* module);
    // The order matters: children are created, added and registered in this sequence.
    std::vector<Child> children = {};
    // Holds a strong reference for the life of the process. It stays null until init has finished
    // without throwing.
    PyObject* module = nullptr;
    // The value -1 means no creation was ever attempted. It is set before init runs, so after a
    // failed init it is set while module is still null.
    std::int64_t interpreter = -1;
};

// Declared early because add_submodule calls it before the slot globals it reads are defined.
PyObject* get_module(ModuleSlot& slot);

/// sys.modules, checked to be a dictionary.
Ref sys_modules() {
    Ref sys = Ref::checked(PyImport_ImportModule("sys"));
    Ref modules = Ref::checked(PyObject_GetAttrString(sys.get(), "modules"));
    if (!PyDict_Check(modules.get())) raise(PyExc_TypeError, "sys.modules is not a dictionary");
    return modules;
}

// PyDict_SetItemString replaces any existing entry under the key. sys.modules is fetched again on
// every call rather than cached.
void register_module(const char* key, PyObject* module) {
    Ref modules = sys_modules();
    if (PyDict_SetItemString(modules.get(), key, module) < 0) throw PythonError{};
}

/// Creates a child module and adds it to `parent` under its own name.
Ref add_submodule(PyObject* parent, ModuleSlot& child) {
    // get_module returns a new reference, hence the steal. The original Python error is dropped
    // and replaced by InternalError.
    Ref module = Ref::steal(get_module(child));
    if (!module) {
        discard_error();
        throw InternalError("failed to wrap pymodule");
    }
    // add_to_module also appends the short name to the parent's __all__.
    add_to_module(parent, child.def.m_name, module.get());
    return module;
}

/// Creates, adds and registers the children of `slot`, in order; each is read back from `parent` by its name.
void add_children(PyObject* parent, const ModuleSlot& slot) {
    for (const Child& child : slot.children) {
        add_submodule(parent, *child.slot);
        // The value registered is whatever the parent now holds under that name, not the Ref
        // returned by add_submodule.
        Ref attribute = Ref::checked(PyObject_GetAttrString(parent, child.slot->def.m_name));
        register_module(child.key, attribute.get());
    }
}

/// Registers the keys below an already built module again, innermost first as at creation: tools that purge
/// sys.modules to reload a package would otherwise find the tree unimportable.
void register_children_again(const ModuleSlot& slot) {
    for (const Child& child : slot.children) {
        // A child that was never created, or whose init threw, is skipped rather than registered
        // with a null value.
        if (child.slot->module == nullptr) continue;
        register_children_again(*child.slot);
        register_module(child.key, child.slot->module);
    }
}

// m_size is 0 and there are no methods, slots or GC hooks, so each module has no per-module state.
// That lets a single object be handed out on every import.
#define VELMORA_MODULE_DEF(name, doc)                                                                                  \
    PyModuleDef { PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr }

// The boolean selects the commutative family, as init_operators_module and the others in
// classes.cpp show.
void init_commutative_operators(PyObject* m) { init_operators_module(m, true); }
void init_commutative_monomials(PyObject* m) { init_monomials_module(m, true); }
void init_commutative_polynomials(PyObject* m) { init_polynomials_module(m, true); }
void init_noncommutative_operators(PyObject* m) { init_operators_module(m, false); }
void init_noncommutative_monomials(PyObject* m) { init_monomials_module(m, false); }
void init_noncommutative_polynomials(PyObject* m) { init_polynomials_module(m, false); }

ModuleSlot g_commutative_operators{VELMORA_MODULE_DEF("_commutative_operators", ""), &init_commutative_operators};
ModuleSlot g_commutative_monomials{VELMORA_MODULE_DEF("_commutative_monomials", ""), &init_commutative_monomials};
// Its attribute name is _commutative_polynomials, which differs from the parent package name
// commutative_polynomials.
ModuleSlot g_commutative_polynomials_inner{VELMORA_MODULE_DEF("_commutative_polynomials", ""),
                                           &init_commutative_polynomials};
ModuleSlot g_noncommutative_operators{VELMORA_MODULE_DEF("_noncommutative_operators", ""),
                                      &init_noncommutative_operators};
ModuleSlot g_noncommutative_monomials{VELMORA_MODULE_DEF("_noncommutative_monomials", ""),
                                      &init_noncommutative_monomials};
ModuleSlot g_noncommutative_polynomials_inner{VELMORA_MODULE_DEF("_noncommutative_polynomials", ""),
                                              &init_noncommutative_polynomials};

ModuleSlot g_commutative{
    VELMORA_MODULE_DEF("commutative_polynomials", ""),
    [](PyObject* m) {
        // The result is discarded; the call only makes init throw before any child is created if
        // sys.modules is missing or not a dictionary.
        sys_modules();
        add_children(m, g_commutative);
    },
    {{&g_commutative_operators, "velmora._accelerate.polynomials.commutative_polynomials._operators"},
     {&g_commutative_monomials, "velmora._accelerate.polynomials.commutative_polynomials._monomials"},
     {&g_commutative_polynomials_inner, "velmora._accelerate.polynomials.commutative_polynomials._polynomials"}}};
ModuleSlot g_noncommutative{
    VELMORA_MODULE_DEF("noncommutative_polynomials", ""),
    [](PyObject* m) {
        sys_modules();
        add_children(m, g_noncommutative);
    },
    {{&g_noncommutative_operators, "velmora._accelerate.polynomials.noncommutative_polynomials._operators"},
     {&g_noncommutative_monomials, "velmora._accelerate.polynomials.noncommutative_polynomials._monomials"},
     {&g_noncommutative_polynomials_inner, "velmora._accelerate.polynomials.noncommutative_polynomials._polynomials"}}};

ModuleSlot g_polynomials{VELMORA_MODULE_DEF("polynomials", ""),
                         [](PyObject* m) {
                             // The rewriting-strategy objects are added before the two family
                             // subpackages.
                             init_rewriting_strategy(m);
                             add_children(m, g_polynomials);
                         },
                         {{&g_commutative, "velmora._accelerate.polynomials.commutative_polynomials"},
                          {&g_noncommutative, "velmora._accelerate.polynomials.noncommutative_polynomials"}}};

void init_relaxations(PyObject* m) {
    init_constraint_classes(m);
    init_moment_matrix_classes(m);
    init_relaxation_classes(m);
    init_get_relaxation(m);
}

// This slot has no children; its init only fills in the relaxation classes and the get_relaxation
// function.
ModuleSlot g_relaxations{VELMORA_MODULE_DEF("relaxations", ""), &init_relaxations};

// This is the root of the tree, holding eleven slots in all. Creating it creates every descendant
// through the nested init lambdas.
ModuleSlot g_root{
    VELMORA_MODULE_DEF("_accelerate", "A Python module implemented natively in C++."),
    [](PyObject* m) { add_children(m, g_root); },
    {{&g_polynomials, "velmora._accelerate.polynomials"}, {&g_relaxations, "velmora._accelerate.relaxations"}}};

std::int64_t current_interpreter() { return PyInterpreterState_GetID(PyInterpreterState_Get()); }

// guard turns a thrown exception into a null result, which is what add_submodule checks for.
PyObject* get_module(ModuleSlot& slot) {
    return guard([&]() -> PyObject* {
        const std::int64_t interpreter = current_interpreter();
        // Cached path. Every later PyInit call for this slot returns the same object and writes
        // its descendants' sys.modules keys again.
        if (slot.module != nullptr) {
            if (slot.interpreter != interpreter)
                raise(PyExc_ImportError, "velmora._accelerate does not support sub-interpreters");
            register_children_again(slot);
            return Py_NewRef(slot.module);
        }
        // This case covers a slot whose earlier init threw. A retry in the same interpreter builds
        // a new module, while a retry in another interpreter is refused.
        if (slot.interpreter != -1 && slot.interpreter != interpreter)
            raise(PyExc_ImportError, "velmora._accelerate does not support sub-interpreters");
        Ref module = Ref::checked(PyModule_Create(&slot.def));
        // This is recorded before init runs. If init throws, the local Ref drops the half-built
        // module and slot.module stays null.
        slot.interpreter = interpreter;
        slot.init(module.get());
        // Kept for the life of the process: every later request returns this same object.
        slot.module = Py_NewRef(module.get());
        // The caller gets its own reference, separate from the one kept in slot.module.
        return module.release();
    });
}

// Set only after the bridge installs successfully, so a failed import tries the installation again
// next time.
bool g_bridge_installed = false;

} // namespace

PyObject* internal_error_type() noexcept { return g_internal_error ? g_internal_error : PyExc_SystemError; }

// Repeat calls are no-ops once the type exists. Deriving from BaseException means an `except
// Exception` clause in Python does not catch it.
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
    // The exception type is created first, so every later failure can be reported through it.
    if (!init_internal_error_type()) return nullptr;
    if (!g_bridge_installed) {
        if (!install_logging_bridge()) return nullptr;
        g_bridge_installed = true;
        // A long native loop also stops for a fatal exception a log handler raised inside it.
        velmora::interrupt::set_check([]() noexcept { return raise_deferred_fatal() || PyErr_CheckSignals() != 0; });
    }
    return get_module(g_root);
}

// These entry points return the same cached objects as the tree built under the root. They do not
// create the exception type or install the logging bridge, which only PyInit__accelerate does.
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
