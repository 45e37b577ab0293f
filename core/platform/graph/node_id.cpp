/*
 * Gives each new graph node a random version 4 UUID as its id.
 */
#include "platform/graph/node_id.h"

#include "utils/uuid.h"

namespace orvant::graph {

std::string new_node_id() { return utils::uuid4(); }

}  // namespace orvant::graph
