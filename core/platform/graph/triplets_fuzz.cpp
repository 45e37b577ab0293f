// libFuzzer entry point: any bytes as the answer of a language model, of the chat service and of
// Neo4j's Cypher endpoint. Bad answers must end in the readers' own errors, never in a crash, a
// hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graph/chat_client.h"
#include "platform/graph/neo4j_graph_store.h"
#include "platform/graph/triplets.h"
#include "utils/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fuzz = orvant::fuzz;
    std::string answer(reinterpret_cast<const char*>(data), size);
    return fuzz::run([&] {
        (void)fuzz::refusal([&] { orvant::graph::parse_triplets(answer, 10); });
        (void)fuzz::refusal([&] { orvant::graph::chat_answer_text(200, answer); });
        orvant::graph::Neo4jGraphStore store({}, [&](const orvant::http::Request&) {
            return orvant::http::Response{200, answer, {}};
        });
        store.chunks({});
        store.entities({"a"});
        store.relations();
    });
}
