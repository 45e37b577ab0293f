/*
 * Gives the built-in removal lists (script and style tags, no class rules) and tests a tag and
 * class attribute against any RemovalRules. Each list is requested only when its test is reached.
 */
#include "loader/html/utils/removed_components.h"

#include "host/host_rules.h"

namespace orvant::loader::html {

std::vector<std::string> RemovalRules::html_tags() const { return {"script", "style"}; }
std::vector<std::string> RemovalRules::partial_class() const { return {}; }
std::vector<std::string> RemovalRules::full_class() const { return {}; }

bool check_list_in_substring(std::string_view message, const std::vector<std::string>& check_list) {
    // An empty list returns at once, without splitting the message.
    if (check_list.empty()) return false;
    std::vector<std::string> tokens = host::split(message);
    for (const auto& entry : check_list)
        for (const auto& t : tokens)
            if (t == entry) return true;
    return false;
}

bool is_removed_component(const std::optional<std::string_view>& tag,
                          const std::optional<std::string_view>& class_attr, const RemovalRules* rules) {
    // A null rules pointer means no filtering at all.
    if (!rules) return false;
    bool removed = false;
    // Asked even when there is no tag, so a Python filter's html_tags getter runs on every test.
    std::vector<std::string> tags = rules->html_tags();
    if (tag)
        for (const auto& t : tags)
            if (t == *tag) removed = true;
    if (!class_attr) return removed;
    if (check_list_in_substring(*class_attr, rules->partial_class())) return true;
    for (const auto& f : rules->full_class())
        if (f == *class_attr) return true;
    return removed;
}

}  // namespace orvant::loader::html
