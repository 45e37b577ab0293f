#pragma once

#include <string>

namespace orvant::graph {

// A fresh random (version 4) UUID in its canonical 36-character form.
std::string new_node_id();

}  // namespace orvant::graph
