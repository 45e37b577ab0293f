// The parsers' failures as the host's exception types.
#include "model/record_py.h"
#include "parser/parser_element.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(parser_errors, 30) {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const orvant::parser::KeyError& e) {
            PyErr_SetObject(PyExc_KeyError, py::str(e.what()).ptr());
        } catch (const orvant::parser::ValidationError& e) {
            // The record model's own error, as Element.from_list_dict raises it.
            orvant::model::FieldError field{e.field, e.missing ? "missing" : "string_type",
                                            e.missing ? "Field required" : "Input should be a valid string",
                                            e.missing ? py::object() : orvant::pybind::to_py(e.input)};
            try {
                orvant::model::raise_validation_error(e.model.c_str(), {field});
            } catch (py::error_already_set& raised) {
                raised.restore();
            }
        } catch (const orvant::parser::AttributeError& e) {
            PyErr_SetString(PyExc_AttributeError, e.what());
        } catch (const orvant::parser::TypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });
}
