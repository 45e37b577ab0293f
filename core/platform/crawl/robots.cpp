/*
 * Parses robots.txt text into user-agent groups of Allow/Disallow rules plus Sitemap values, and
 * answers whether an agent may fetch a URL. parse splits the text into lines, gathers consecutive
 * User-agent lines into one group and attaches the rules that follow to the newest group. allowed
 * picks the groups whose agent token best matches the caller and lets the longest matching pattern
 * decide. Rule patterns and request paths both pass through normalize_path so that escapes compare
 * alike, and robots_pattern_matches does the glob comparison. sitemap_urls_from_robots rescans the
 * raw text on its own and resolves each Sitemap value against a base URL.
 */
#include "platform/crawl/robots.h"

#include "platform/crawl/url.h"

#include <cctype>

namespace orvant::crawl {

namespace {

// Strips space, tab, CR, form feed and vertical tab from both ends; LF is not in the set because
// every caller has already split lines on it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\f' ||
                          s.front() == '\v'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\f' || s.back() == '\v'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Percent-decodes the escapes of unreserved characters and upper-cases the others, so that
// "/a%7eb" and "/a~b" compare equal on both sides.
std::string normalize_path(std::string_view p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '%' && i + 2 < p.size() && std::isxdigit(static_cast<unsigned char>(p[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(p[i + 2]))) {
            // Only complete two-hex-digit escapes are decoded; a short one such as "%4" at the end
            // falls through to the last branch and is copied unchanged.
            int v = std::stoi(std::string(p.substr(i + 1, 2)), nullptr, 16);
            // For example "%7e" gives v = 0x7E, which is '~' and is decoded, while "%2f" stays as
            // "%2F", so it never equals a literal '/'.
            if (std::isalnum(v) || v == '-' || v == '.' || v == '_' || v == '~') {
                out += static_cast<char>(v);
            } else {
                out += '%';
                out += hex[v >> 4];
                out += hex[v & 15];
            }
            i += 2;
        } else if (c >= 0x80 || c == ' ') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

bool robots_pattern_matches(std::string_view pattern, std::string_view path) {
    // A trailing '$' is cut off and disables the early prefix success below, so the whole path
    // must be consumed.
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    // Greedy glob match with backtracking to the last "*" only: linear in |pattern|*|path| at
    // worst, without recursion.
    size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    while (s < path.size()) {
        // A star first matches nothing; its position and the path index where it began are saved
        // for backtracking.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (p == pattern.size() && !anchored) {
            return true;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

RobotsTxt RobotsTxt::parse(std::string_view text) {
    // The cut comes first, so a line straddling the limit is parsed from its truncated remainder.
    if (text.size() > kMaxBytes) text = text.substr(0, kMaxBytes);
    // Drops a UTF-8 byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    RobotsTxt out;
    size_t rules = 0;
    bool last_was_agent = false;
    size_t pos = 0;
    while (pos < text.size()) {
        // CR and LF each end a line, so "\r\n" yields an extra empty line; it has no colon and is
        // skipped without affecting grouping.
        size_t end = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        size_t colon = line.find(':');
        // Colonless lines leave last_was_agent untouched, so they do not split a run of User-agent
        // lines.
        if (colon == std::string_view::npos) continue;
        std::string key = lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        if (key == "user-agent" || key == "useragent" || key == "user agent") {
            // Consecutive User-agent lines share one group; an agent line after a rule or an
            // unknown key starts a new one.
            if (!last_was_agent || out.groups_.empty()) out.groups_.emplace_back();
            std::string agent = lower(value);
            // Only the token before '/' is kept, so "FuzzBot/1.0" is stored as "fuzzbot"; allowed
            // cuts the caller's agent the same way.
            size_t slash = agent.find('/');
            if (slash != std::string::npos) agent.resize(slash);
            if (out.groups_.back().agents.size() < 1000) out.groups_.back().agents.emplace_back(trim(agent));
            last_was_agent = true;
        } else if (key == "allow" || key == "disallow") {
            last_was_agent = false;
            // Rules before any User-agent line are dropped, and kMaxRules counts rules across all
            // groups. An empty value still resets last_was_agent above.
            if (out.groups_.empty() || rules >= kMaxRules) continue;
            if (value.empty()) continue;  // "Disallow:" with nothing allows everything
            out.groups_.back().rules.push_back({key == "allow", normalize_path(value)});
            ++rules;
        } else if (key == "sitemap" || key == "site-map") {
            // Sitemap lines do not reset last_was_agent, so a Sitemap between two User-agent lines
            // keeps them in one group.
            if (!value.empty() && out.sitemaps_.size() < kMaxSitemaps) out.sitemaps_.emplace_back(value);
        } else {
            last_was_agent = false;
        }
    }
    return out;
}

bool RobotsTxt::allowed(std::string_view user_agent, std::string_view url) const {
    std::string ua = lower(user_agent);
    size_t slash = ua.find('/');
    if (slash != std::string::npos) ua.resize(slash);
    // The groups named by the longest agent token found in our agent; "*" otherwise.
    size_t best = 0;
    for (const auto& g : groups_)
        for (const auto& a : g.agents)
            if (!a.empty() && a != "*" && a.size() > best && ua.find(a) != std::string::npos) best = a.size();
    std::vector<const Group*> chosen;
    for (const auto& g : groups_)
        for (const auto& a : g.agents) {
            // Every group holding a token of that winning length that occurs in the caller is
            // merged; with no named hit, only "*" groups apply. The break adds each group once.
            bool hit = best ? (a.size() == best && ua.find(a) != std::string::npos) : a == "*";
            if (hit) {
                chosen.push_back(&g);
                break;
            }
        }
    if (chosen.empty()) return true;

    std::string path;
    auto split = urlsplit(url);
    // For an absolute URL the rules see path plus query, with an empty path read as "/"; a
    // relative path is matched as given.
    if (split && !split->netloc.empty()) {
        path = split->path.empty() ? "/" : split->path;
        if (split->has_query) path += "?" + split->query;
    } else {
        path = std::string(url);
    }
    path = normalize_path(path);

    long best_len = -1;
    bool verdict = true;
    for (const Group* g : chosen)
        for (const auto& r : g->rules) {
            if (!robots_pattern_matches(r.pattern, path)) continue;
            // Length counts the stored pattern, '*' and '$' included: "/shop/open" (10) beats
            // "/shop" (5) for "/shop/open/x". Ties go to Allow even across merged groups; no match
            // leaves the verdict true.
            long len = static_cast<long>(r.pattern.size());
            if (len > best_len || (len == best_len && r.allow)) {
                best_len = len;
                verdict = r.allow;
            }
        }
    return verdict;
}

// Takes only lines whose trimmed text starts with "sitemap:" in any case, so "Site-map:" is not
// recognised and '#' is not stripped; each value is joined to base_url, up to kMaxSitemaps.
std::vector<std::string> sitemap_urls_from_robots(std::string_view text, std::string_view base_url) {
    if (text.size() > RobotsTxt::kMaxBytes) text = text.substr(0, RobotsTxt::kMaxBytes);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size() && out.size() < RobotsTxt::kMaxSitemaps) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view l = trim(line);
        if (l.size() >= 8 && lower(l.substr(0, 8)) == "sitemap:") {
            // The first colon is the one after "sitemap", since only white space precedes it.
            std::string_view v = trim(line.substr(line.find(':') + 1));
            out.push_back(urljoin(base_url, v));
        }
    }
    return out;
}

}  // namespace orvant::crawl
