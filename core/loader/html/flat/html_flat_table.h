// Table records of the flat walk: the row records of a table element expanded into grids and
// rendered as pipe tables.
#pragma once

#include <string>
#include <vector>

#include "loader/html/flat/html_flat_record.h"
#include "loader/html/utils/span_grid.h"

namespace orvant::loader::html::flat {

// The grids of a table's row records (each grid's first row its header row); none after a
// failure, which the grid builder reports itself.
std::vector<Grid> build_flat_grids(const std::vector<FlatRecord>& rows);

// A grid as pipe table text: the first row as the header, the others as the body.
std::string render_flat_grid(const Grid& grid);

}  // namespace orvant::loader::html::flat
