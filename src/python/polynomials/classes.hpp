// Creation of the Python classes and functions of the polynomials modules.
#pragma once

#include "binding/py_ref.hpp"

namespace velmora::python {

/// Adds the operator class and generator (`_..._operators`), the monomial class (`_..._monomials`) or the two
/// polynomial classes (`_..._polynomials`) of one family to `module`; throws PythonError on failure.
void init_operators_module(PyObject* module, bool commutative);
void init_monomials_module(PyObject* module, bool commutative);
void init_polynomials_module(PyObject* module, bool commutative);
/// Adds RewritingStrategy to the `polynomials` module.
void init_rewriting_strategy(PyObject* module);
/// Adds the constraint classes of both families to the `relaxations` module.
void init_constraint_classes(PyObject* module);

/// Sets `module.name = obj` and appends `name` to the module's `__all__`.
void add_to_module(PyObject* module, const char* name, PyObject* obj);
/// add_to_module under the class's own name.
void add_type(PyObject* module, PyTypeObject* type);

} // namespace velmora::python
