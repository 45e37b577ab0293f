// Table records of the flat walk: the row records of a table element expanded into grids and
// rendered as pipe tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/html/flat/html_flat_record.h"
#include "loader/html/utils/span_grid.h"

namespace orvant::loader::html::flat {

// The grids of a table's row records (each grid's first row its header row); none after a
// failure, which the grid builder reports itself. The cells' text is taken out of the row
// records (their cell records are freed as they are read), except when the table's spans would
// blow it up: then `kept` gets each row's cell texts joined by line feeds, one entry per row
// record, and the builder warns, naming the table `name`.
std::vector<Grid> build_flat_grids(std::vector<FlatRecord>& rows, std::function<std::string()> name,
                                   std::vector<std::string>* kept);

// A grid as pipe table text: the first row as the header, the others as the body.
std::string render_flat_grid(const Grid& grid);

}  // namespace orvant::loader::html::flat
