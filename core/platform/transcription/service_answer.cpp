#include "platform/transcription/service_answer.h"

#include "utils/json.h"

namespace orvant::transcription {

Value parse_answer(std::string_view body) {
    try {
        return json::loads(body);
    } catch (const std::exception&) {
        return Value();
    }
}

const std::string* text_member(const Value& object, std::string_view name) {
    if (!object.is_dict()) return nullptr;
    const Value* v = object.as_dict().find(name);
    return v && v->is_str() ? &v->as_str() : nullptr;
}

double number_member(const Value& object, std::string_view name, double fallback) {
    if (!object.is_dict()) return fallback;
    const Value* v = object.as_dict().find(name);
    return v && (v->is_int() || v->is_float()) ? v->to_double() : fallback;
}

}  // namespace orvant::transcription
