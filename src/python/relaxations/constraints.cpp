// The four constraint classes: read-only sides, relation flags and the text form.
#include "binding/args.hpp"
#include "binding/guard.hpp"
#include "binding/type_builder.hpp"
#include "polynomials/classes.hpp"
#include "polynomials/family.hpp"
#include "polynomials/pickling.hpp"
#include "polynomials/rewriting.hpp"

namespace velmora::python {

namespace {

// One instantiation per constraint class C. Each gets its own static method and getset tables, and
// its own type.
template <class C>
struct ConstraintClass {
    using Poly = typename C::Poly;
    using S = typename Poly::Scalar;

    // A side holds either a polynomial or a bare scalar. The polynomial is wrapped as an object;
    // otherwise the scalar becomes a Python number.
    static PyObject* side(const relaxations::ConstraintSide<typename Poly::MonomialType, S>& s) {
        if (auto* p = std::get_if<Poly>(&s)) return wrap(*p);
        return scalar_to_python(std::get<S>(s));
    }

    // Runs inside guard because wrapping or converting a side can fail. The two bool getters below
    // cannot fail.
    static PyObject* lhs(PyObject* self, void*) {
        return guard([&] { return side(value_of<C>(self).lhs); });
    }
    static PyObject* rhs(PyObject* self, void*) {
        return guard([&] { return side(value_of<C>(self).rhs); });
    }
    // True only for Relation::Equal.
    static PyObject* is_equality(PyObject* self, void*) {
        return PyBool_FromLong(value_of<C>(self).relation == relaxations::Relation::Equal);
    }
    // True only for Relation::GreaterOrEqual. Whatever display() prints for the constraint, these
    // two flags read only the stored relation.
    static PyObject* is_inequality(PyObject* self, void*) {
        return PyBool_FromLong(value_of<C>(self).relation == relaxations::Relation::GreaterOrEqual);
    }
    // Serves both str and repr, so both show the constraint's display() text.
    static PyObject* text(PyObject* self) {
        return guard([&] { return make_str(value_of<C>(self).display()); });
    }

    // The tables are function-local statics because the created type keeps pointers into them
    // after create returns.
    static void create(PyObject* module, const char* name) {
        static PyGetSetDef getset[] = {{"lhs", &lhs, nullptr, nullptr, nullptr},
                                       {"rhs", &rhs, nullptr, nullptr, nullptr},
                                       {"is_equality", &is_equality, nullptr, nullptr, nullptr},
                                       {"is_inequality", &is_inequality, nullptr, nullptr, nullptr},
                                       {nullptr, nullptr, nullptr, nullptr, nullptr}};
        // Copy, deepcopy, reduce and rebuild support come from Pickling<C>, shared with the other
        // classes that use it.
        static PyMethodDef methods[] = {Pickling<C>::copy_def,
                                        Pickling<C>::deepcopy_def,
                                        Pickling<C>::reduce_def,
                                        Pickling<C>::rebuild_def,
                                        {nullptr, nullptr, 0, nullptr}};
        // The type is built only on the first call for C; add_type still runs on every call.
        type_once<C>([&] {
            create_type<C>(module, name,
                           {{Py_tp_methods, methods},
                            {Py_tp_getset, getset},
                            {Py_tp_str, reinterpret_cast<void*>(&text)},
                            {Py_tp_repr, reinterpret_cast<void*>(&text)}});
        });
        add_type(module, PyClass<C>::type);
    }
};

} // namespace

// Registers both constraint classes of each family, commutative and non-commutative, under the
// names from Names<...>.
void init_constraint_classes(PyObject* module) {
    ConstraintClass<CommutativeFamily::RC>::create(module, Names<CommutativeFamily>::rc);
    ConstraintClass<CommutativeFamily::CC>::create(module, Names<CommutativeFamily>::cc);
    ConstraintClass<NonCommutativeFamily::RC>::create(module, Names<NonCommutativeFamily>::rc);
    ConstraintClass<NonCommutativeFamily::CC>::create(module, Names<NonCommutativeFamily>::cc);
}

// Compares exact types, so a Python subclass of any of these classes is not counted. It lists the
// thirteen classes this binding creates: four per family for operators, monomials and polynomials,
// four constraint classes, and RewritingStrategy.
bool is_system_object(PyObject* obj) noexcept {
    PyTypeObject* t = Py_TYPE(obj);
    return t == PyClass<CommutativeFamily::Op>::type || t == PyClass<CommutativeFamily::Mon>::type ||
           t == PyClass<CommutativeFamily::RP>::type || t == PyClass<CommutativeFamily::CP>::type ||
           t == PyClass<NonCommutativeFamily::Op>::type || t == PyClass<NonCommutativeFamily::Mon>::type ||
           t == PyClass<NonCommutativeFamily::RP>::type || t == PyClass<NonCommutativeFamily::CP>::type ||
           t == PyClass<CommutativeFamily::RC>::type || t == PyClass<CommutativeFamily::CC>::type ||
           t == PyClass<NonCommutativeFamily::RC>::type || t == PyClass<NonCommutativeFamily::CC>::type ||
           t == PyClass<polynomials::RewritingStrategy>::type;
}

} // namespace velmora::python
