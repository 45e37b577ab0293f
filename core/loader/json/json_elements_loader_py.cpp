#include "loader/json/json_elements_loader.h"

#include <optional>

#include "model/metadata_keys.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;
namespace je = orvant::loader::json_elements;

ORVANT_BINDINGS(json_elements_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.json");
    py::list links;
    for (orvant::keys::KeyId k : je::chunk_relation_metadata) {
        std::string_view name = orvant::keys::name(k);
        links.append(py::str(name.data(), name.size()));
    }
    sub.attr("chunk_relation_metadata") = py::tuple(links);
    // The saved-elements file `source` as Element objects (Element.from_list_dict of its JSON
    // value). Every fault fails with the loader's own error, which names the file, the first
    // faulty record and the fault, is of the kind the reader or the element model raises for it
    // and is caused by that error; a top-level value that is no array (even an empty object) is
    // such a fault.
    sub.def("read_elements", [](py::handle source) {
        using Kind = je::SavedRecordsError::Kind;
        const std::string file = orvant::pybind::to_utf8(py::str(py::module_::import("os").attr("fspath")(source)));
        auto failed = [&](Kind kind, const char* what, py::error_already_set& e) {
            je::SavedRecordsError fault(kind, file + what + orvant::pybind::to_utf8(py::str(e.value())));
            fault.cause = std::make_exception_ptr(e);
            return fault;
        };
        py::object content;
        try {
            content = py::module_::import("orvant.utils.file_utils").attr("read_json_file")(source);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_UnicodeDecodeError)) throw failed(Kind::NotUtf8, " is not UTF-8 text: ", e);
            if (e.matches(py::module_::import("json").attr("JSONDecodeError")))
                throw failed(Kind::NotJson, " is no JSON text: ", e);
            if (e.matches(PyExc_RecursionError)) throw failed(Kind::TooDeep, " nests too deep: ", e);
            throw;
        }
        if (!PyList_Check(content.ptr())) je::check_saved_records(orvant::pybind::to_value(content), file);
        py::object from_list = py::module_::import("orvant.model.element").attr("Element").attr("from_list_dict");
        try {
            return from_list(content);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C, an exit: as they are
            std::optional<je::SavedRecordsError> fault;
            try {
                je::check_saved_records(orvant::pybind::to_value(content), file);
            } catch (je::SavedRecordsError& found) {
                fault = found;
            } catch (py::error_already_set&) {  // content nested too deep to look at: the model's error stands
            }
            if (fault) {
                fault->cause = std::make_exception_ptr(e);
                throw *fault;
            }
            if (py::hasattr(e.value(), "add_note"))
                e.value().attr("add_note")(py::str("while reading the saved elements of " + file));
            throw;
        }
    }, py::arg("source"));
    // For each metadata mapping, the keys to set (file_id first) for the new file id.
    sub.def("file_id_changes", [](py::list metadata_list, py::handle new_file_id) {
        // Only the keys the changes read cross into the core.
        static const std::string_view read[] = {orvant::keys::file_id, orvant::keys::chunk_id,
                                                orvant::keys::next_chunk, orvant::keys::previous_chunk,
                                                orvant::keys::parent_chunk, orvant::keys::children_chunk};
        std::vector<std::pair<orvant::keys::KeyId, py::str>> wanted;
        for (std::string_view name : read)
            wanted.emplace_back(orvant::keys::intern(name), py::str(name.data(), name.size()));
        std::vector<orvant::model::Metadata> all;
        all.reserve(metadata_list.size());
        for (py::handle md : metadata_list) {
            if (!PyDict_Check(md.ptr())) throw py::type_error("metadata must be a dict");
            orvant::model::Metadata& m = all.emplace_back();
            for (const auto& [id, name] : wanted) {
                PyObject* v = PyDict_GetItemWithError(md.ptr(), name.ptr());
                if (!v && PyErr_Occurred()) throw py::error_already_set();
                if (v) m.append(id, orvant::pybind::to_value(v));
            }
        }
        orvant::Value id = orvant::pybind::to_value(new_file_id);
        py::list out;
        for (const orvant::model::Metadata& md : all)
            out.append(orvant::pybind::to_py(orvant::Value(je::file_id_changes(md, id).to_dict())));
        return out;
    });
}
