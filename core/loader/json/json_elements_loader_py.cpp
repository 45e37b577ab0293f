#include "loader/json/json_elements_loader.h"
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
