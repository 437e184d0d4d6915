/*
 * Installs a PyMethodDef as a module-level function whose self is the module and whose __module__
 * is the module's name, raising the pending Python error if it cannot be added.
 */
#include "module_functions.hpp"

#include "call_support.hpp"

namespace vantel_parlan::python {

void add_function(nb::module_& module, PyMethodDef* definition) {
    nb::object module_name = nb::getattr(module, "__name__");
    nb::object function = nb::steal(owned(PyCFunction_NewEx(definition, module.ptr(), module_name.ptr())));
    if (PyModule_AddObjectRef(module.ptr(), definition->ml_name, function.ptr()) != 0) throw nb::python_error();
}

}  // namespace vantel_parlan::python
