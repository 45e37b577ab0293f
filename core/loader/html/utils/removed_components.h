// Which HTML elements the loaders drop (with everything inside them): by tag name, by one token
// of the class attribute, or by the whole class attribute.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::loader::html {

// The three lists a filter gives; each is asked for on every test, in the order
// is_removed_component documents, so a filter may compute them afresh.
class RemovalRules {
public:
    virtual ~RemovalRules() = default;
    virtual std::vector<std::string> html_tags() const;      // default: "script", "style"
    virtual std::vector<std::string> partial_class() const;  // default: none
    virtual std::vector<std::string> full_class() const;     // default: none
};

// True when one white-space-separated token of `message` equals an entry of `check_list`
// (entries are tried in order).
bool check_list_in_substring(std::string_view message, const std::vector<std::string>& check_list);

// False without rules. Otherwise asks html_tags(); then, when `class_attr` is given,
// partial_class() (token test), and full_class() only when the token test failed (whole value).
// True when the tag or the class test holds.
bool is_removed_component(const std::optional<std::string_view>& tag,
                          const std::optional<std::string_view>& class_attr, const RemovalRules* rules);

}  // namespace orvant::loader::html
