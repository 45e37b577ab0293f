#include "platform/crawl/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace orvant::crawl {
namespace {

TEST(CrawlUrl, JoinResolvesReferencesAsRfc3986Says) {
    const char* base = "http://a/b/c/d;p?q";
    struct Case {
        const char* ref;
        const char* expected;
    } cases[] = {
        {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},          {"//g", "http://g"},              {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},   {"#s", "http://a/b/c/d;p?q#s"},   {"g#s", "http://a/b/c/g#s"},
        {"", "http://a/b/c/d;p?q"},    {".", "http://a/b/c/"},           {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},      {"../..", "http://a/"},           {"../../../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},     {"g/../h", "http://a/b/c/h"},     {"https://x/y", "https://x/y"},
        {"mailto:x@y", "mailto:x@y"},
    };
    for (const auto& c : cases) EXPECT_EQ(urljoin(base, c.ref), c.expected) << c.ref;
}

TEST(CrawlUrl, HostnameAndPort) {
    struct Case {
        const char* url;
        const char* host;
        long port;
    } cases[] = {
        {"http://User@Example.ORG:8080/x", "example.org", 8080},
        {"http://[::1]:99/", "::1", 99},
        {"http://h/", "h", -1},
        {"http://h:x/", "h", -1},
        {"http://h:123456/", "h", -1},
    };
    for (const auto& c : cases) {
        auto s = urlsplit(c.url);
        ASSERT_TRUE(s) << c.url;
        EXPECT_EQ(s->hostname(), c.host) << c.url;
        EXPECT_EQ(s->port(), c.port) << c.url;
    }
}

TEST(CrawlUrl, CanonicalFormsMatchForEquivalentUrls) {
    EXPECT_EQ(canonicalize_url("HTTP://Example.org?b=2&a=1#frag"), canonicalize_url("http://example.org/?a=1&b=2"));
    EXPECT_EQ(canonicalize_url("http://h/a%2fb"), canonicalize_url("http://h/a%2Fb"));
    EXPECT_NE(canonicalize_url("http://h/a?x=1"), canonicalize_url("http://h/a?x=2"));
    EXPECT_NE(canonicalize_url("http://h/a"), canonicalize_url("http://h/A"));
}

TEST(CrawlUrl, CanonicalFormsKeepFragmentsOnlyWhenAsked) {
    // The key of equal links on a page: spellings of one character agree, fragments differ.
    EXPECT_EQ(canonicalize_url("http://h/%7Eu/#a", true), canonicalize_url("http://h/~u/#a", true));
    EXPECT_NE(canonicalize_url("http://h/~u/#a", true), canonicalize_url("http://h/~u/#b", true));
    EXPECT_NE(canonicalize_url("http://h/~u/#a", true), canonicalize_url("http://h/~u/", true));
    EXPECT_EQ(canonicalize_url("http://h/~u/#a"), canonicalize_url("http://h/%7eu/#b"));
    // Malformed escapes and a lone "%" at the end pass through without reading past the text.
    EXPECT_EQ(canonicalize_url("http://h/%zz%"), "http://h/%zz%");
    EXPECT_EQ(canonicalize_url("http://h/?a=%4"), "http://h/?a=%254");
}

TEST(CrawlUrl, SafeUrlEscapesWhatCannotStandInAUrl) {
    EXPECT_EQ(safe_url("http://H.org/a b/\xC3\xA9?q=a b#f g"), "http://h.org/a%20b/%C3%A9?q=a%20b#f%20g");
    EXPECT_EQ(safe_url("http://h/%41%zz"), "http://h/%41%25zz");
}

TEST(CrawlUrl, Domains) {
    std::vector<std::string> d{"example.org", "Other.NET"};
    EXPECT_TRUE(host_in_domains("example.org", d));
    EXPECT_TRUE(host_in_domains("www.example.org", d));
    EXPECT_TRUE(host_in_domains("a.other.net", d));
    EXPECT_FALSE(host_in_domains("badexample.org", d));
    EXPECT_FALSE(host_in_domains("example.org.evil", d));
    EXPECT_FALSE(host_in_domains("org", d));
}

TEST(CrawlUrl, UserInformationIsLeftOutOrHidden) {
    struct Case {
        const char* url;
        const char* saved;   // without_user_info
        const char* logged;  // redact_url
    } cases[] = {
        {"http://bob:pw@host/ok", "http://host/ok", "http://***@host/ok"},
        {"https://token@Host:8443", "https://Host:8443", "https://***@Host:8443"},
        {"http://a@b:c@host/x?y@z#w@v", "http://host/x?y@z#w@v", "http://***@host/x?y@z#w@v"},
        {"http://host/a@b", "http://host/a@b", "http://host/a@b"},
        {"http://@host/", "http://host/", "http://***@host/"},
        {"mailto:x@y", "mailto:x@y", "mailto:x@y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_user_info(c.url), c.saved) << c.url;
        EXPECT_EQ(redact_url(c.url), c.logged) << c.url;
    }
}

TEST(CrawlUrl, TagsOfUserInformationTellUsersApartWithoutShowingThem) {
    struct Case {
        const char* url;
        const char* other;
        bool same;  // whether the two tags agree
    } cases[] = {
        {"http://alice:pw@host/inbox", "http://bob:pw@host/inbox", false},
        {"http://alice:pw@host/inbox", "http://alice:pw2@host/inbox", false},
        {"http://alice:pw@host/inbox", "http://alice@host/inbox", false},
        {"http://alice:pw@host/inbox", "http://alice:pw@host:8080/inbox", false},
        {"http://alice:pw@host/inbox", "https://alice:pw@host/inbox", false},
        {"http://alice:pw@host/inbox", "http://alice:pw@other/inbox", false},
        // one user's pages of one origin share a tag
        {"http://alice:pw@host/inbox", "http://alice:pw@Host/sent?page=2#top", true},
        {"http://a@b:c@host/x", "http://a@b:c@host/y@z", true},
    };
    for (const auto& c : cases) {
        std::string tag = user_info_tag(c.url), other = user_info_tag(c.other);
        EXPECT_EQ(tag == other, c.same) << c.url << " " << c.other;
        for (const std::string& t : {tag, other}) {
            EXPECT_FALSE(t.empty()) << c.url;
            EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        }
    }
    for (const char* url : {"http://host/a@b", "http://host/", "mailto:x@y"}) EXPECT_EQ(user_info_tag(url), "") << url;
}

TEST(CrawlUrl, AUserInformationCostsOneSlowDerivationHoweverManyOriginsItIsOn) {
    const uint64_t before = user_info_tag_derivations();
    std::set<std::string> tags;
    for (int round = 0; round < 3; ++round)
        for (int n = 0; n < 100; ++n) tags.insert(user_info_tag("http://carol:origins@host" + std::to_string(n) + ".test/p"));
    EXPECT_EQ(tags.size(), 100u);
    EXPECT_EQ(user_info_tag_derivations() - before, 1u);
    // another user of the same origins has a key, and tags, of its own
    EXPECT_EQ(tags.count(user_info_tag("http://dave:origins@host0.test/p")), 0u);
    EXPECT_EQ(user_info_tag_derivations() - before, 2u);
}

TEST(CrawlUrl, CredentialsOfAUrlAreClearedFromATextAsSecrets) {
    struct Case {
        const char* url;
        const char* text;
        const char* expected;
    } cases[] = {
        // a short user name only where it stands apart from words
        {"http://x@example.com/", "x at example.com, http://x@example.com/",
         "*** at example.com, http://***@example.com/"},
        // the password as written, read, and encoded again
        {"http://u:p%40ss%20w0rd@h/", "p%40ss%20w0rd p@ss w0rd p%2540ss%2520w0rd p@ss+w0rd", "*** *** *** ***"},
        // bytes that are no UTF-8 once read are looked for only as written
        {"http://u:%C3@h/", "\xC3\xA4 and %C3", "\xC3\xA4 and ***"},
        {"http://h/x", "nothing: http://h/x", "nothing: http://h/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_credentials(c.text, c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace orvant::crawl
