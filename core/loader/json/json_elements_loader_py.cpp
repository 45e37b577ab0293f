#include "loader/json/json_elements_loader.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;
namespace je = orvant::loader::json_elements;

ORVANT_BINDINGS(json_elements_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.json");
    // For each metadata mapping, the keys to set (file_id first) for the new file id.
    sub.def("file_id_changes", [](py::list metadata_list, py::handle new_file_id) {
        std::vector<orvant::model::Metadata> all;
        all.reserve(metadata_list.size());
        for (py::handle md : metadata_list) {
            orvant::Value given = orvant::pybind::to_value(md);
            if (!given.is_dict()) throw py::type_error("metadata must be a dict");
            all.push_back(orvant::model::Metadata::from_dict(given.as_dict()));
        }
        orvant::Value id = orvant::pybind::to_value(new_file_id);
        py::list out;
        for (const orvant::model::Metadata& md : all)
            out.append(orvant::pybind::to_py(orvant::Value(je::file_id_changes(md, id).to_dict())));
        return out;
    });
}
