/*
 * Small HTML checks: a case-insensitive test for whether text looks like an HTML page, the meta
 * entries of a page's head as ordered key/value pairs, and the page title text.
 */
#include "loader/html/utils/html_utils.h"

#include "utils/html_constants.h"

namespace orvant::loader::html {

namespace keys = orvant::html_constants::meta_data_keys;

bool is_html_content(std::string_view content) {
    // Only the content is lowercased, with ASCII letters only, so the needles must already be
    // lowercase; for example, "<HTML>" matches "<html".
    auto contains = [&](std::string_view needle) {
        if (content.size() < needle.size()) return false;
        for (size_t i = 0; i + needle.size() <= content.size(); ++i) {
            size_t k = 0;
            while (k < needle.size()) {
                char c = content[i + k];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                if (c != needle[k]) break;
                ++k;
            }
            if (k == needle.size()) return true;
        }
        return false;
    };
    return contains("<html") && contains("</html>");
}

std::vector<std::pair<std::string, std::string>> head_meta_entries(const orvant::html::Response& page) {
    std::vector<std::pair<std::string, std::string>> out;
    // A repeated key overwrites the earlier value but keeps its first position.
    auto set = [&](std::string key, std::string value) {
        for (auto& [k, v] : out)
            if (k == key) {
                v = std::move(value);
                return;
            }
        out.emplace_back(std::move(key), std::move(value));
    };
    for (const auto& meta : page.css("head > meta")) {
        // A charset meta is taken even without a content attribute, and no other key is read from
        // it.
        if (auto charset = meta.attr(keys::charset)) {
            set(std::string(keys::charset), std::move(*charset));
            continue;
        }
        auto content = meta.attr(keys::content);
        if (!content) continue;
        // property takes precedence over name, which takes precedence over http-equiv, and only
        // the first one present names the entry.
        for (std::string_view name_attr : {keys::property, keys::name, keys::http_equiv}) {
            if (auto key = meta.attr(name_attr)) {
                set(std::move(*key), std::move(*content));
                break;
            }
        }
    }
    return out;
}

std::optional<std::string> title_text(const orvant::html::Response& page) { return page.css("title::text").get(); }

}  // namespace orvant::loader::html
