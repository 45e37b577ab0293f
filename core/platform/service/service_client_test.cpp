/*
 * Checks the service client's guarantees with gtest: which URLs share an origin, that a registered
 * secret becomes *** however it is spelled or nested in percent, form, JSON and HTML escapes, and
 * that long escape runs are read in linear time. It also checks that excerpts never show part of a
 * secret. A FakeService sender records requests and answers or fails, so the Client's credential
 * scoping and its error texts are checked without a network. The last tests pin the numbers of
 * polling pauses, Retry-After handling and the shortening of service error messages.
 */
#include "platform/service/service_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "utils/base64.h"
#include "utils/json.h"

using namespace orvant;
using namespace orvant::service;

TEST(ServiceClient, OriginsDecideWhereCredentialsGo) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://svc.example.com/x", "https://SVC.example.com:443/y?z=1", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080", true},
        {"https://svc.example.com", "http://svc.example.com", false},
        {"https://svc.example.com", "https://svc.example.com.evil.test", false},
        {"https://svc.example.com", "https://svc.example.com@evil.test/", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
    };
    // Host case, an explicit default port and any path or query leave the origin the same. A
    // different scheme or port, a longer host starting with the same name, or a user-info part
    // before another host each gives a different origin.
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.a) == origin_of(c.b), c.same) << c.a << " " << c.b;
    // Empty, non-HTTP and relative URLs have no origin and throw ServiceError.
    for (const char* bad : {"", "ftp://host/x", "/relative/path", "file:///etc/passwd"})
        EXPECT_THROW(origin_of(bad), ServiceError) << bad;
}

TEST(ServiceClient, RedactsEverySpellingOfASecret) {
    // slash, space, plus, quote, percent, backslash, tilde and two non-ASCII letters (one past U+FFFF)
    const std::string secret = "s/p a+\"%\\~\xc3\xa4\xf0\x9f\x94\x91z";
    // Secrets holds the strings to hide; redact swaps each recognised spelling of any of them for
    // ***.
    Secrets s;
    s.add(secret);
    struct Case {
        const char* how;
        std::string spelling;
    } cases[] = {
        {"as given", secret},
        {"percent-encoded", http::url_encode(secret)},
        {"percent-encoded, lower-case hex", "s%2fp%20a%2b%22%25%5c~%c3%a4%f0%9f%94%91z"},
        {"query (slash kept)", "s/p%20a%2B%22%25%5C~%C3%A4%F0%9F%94%91z"},
        {"form", "s%2Fp+a%2B%22%25%5C%7E%C3%A4%F0%9F%94%91z"},
        {"JSON, UTF-8 kept", "s/p a+\\\"%\\\\~\xc3\xa4\xf0\x9f\x94\x91z"},
        {"JSON, ASCII only", "s\\/p a+\\\"%\\\\~\\u00e4\\ud83d\\udd11z"},
        {"JSON, upper-case escapes", "s/p a+\\\"%\\\\~\\u00E4\\uD83D\\uDD11z"},
        {"JSON then percent-encoded", "s%2Fp%20a%2B%5C%22%25%5C%5C~%5Cu00e4%F0%9F%94%91z"},
        {"percent-encoded twice", "s%252Fp%2520a%252B%2522%2525%255C~%25C3%25A4%25F0%259F%2594%2591z"},
        {"HTML-escaped", "s/p a+&quot;%\\~&auml;\xf0\x9f\x94\x91z"},
        {"HTML5 names, one without semicolon", "s&sol;p a&plus;&quot&percnt;&bsol;~\xc3\xa4\xf0\x9f\x94\x91z"},
        {"decimal references", "s&#47;p&#32;a&#43;&#34;&#37;&#92;&#126;&#228;&#128273;z"},
        {"hexadecimal references", "s&#x2F;p&#x20;a&#x2b;&#X22;&#x25;&#x5C;~&#xe4;&#x1F511;z"},
        {"references with zeros, without semicolons", "&#0115;/p a+&#034%\\~&#x00E4;\xf0\x9f\x94\x91&#122"},
        {"HTML-escaped then percent-encoded", "s%2Fp%20a%2B%26quot%3B%25%5C~%26%23228%3B%F0%9F%94%91z"},
    };
    for (const Case& c : cases) {
        // The text around a match is kept, and the whole match, whatever its length, becomes
        // exactly three stars.
        EXPECT_EQ(s.redact("before " + c.spelling + " after"), "before *** after") << c.how;
        // Two adjacent copies stay two matches of three stars each rather than merging into one
        // replacement.
        EXPECT_EQ(s.redact(c.spelling + c.spelling), "******") << c.how;
    }
    // Text that is not the secret stays as it is, neighbours of a match included.
    for (std::string kept : {std::string("s/p a+\"%\\~\xc3\xa4z"), std::string("S/P A+"), std::string("%zz%2")})
        EXPECT_EQ(s.redact(kept), kept);
    // The free redact takes the secrets as a list: the empty entry replaces nothing, and k1k1 is
    // two matches.
    EXPECT_EQ(redact("key k1 and k1k1, token tt", {"k1", "", "tt"}), "key *** and ******, token ***");
    // With no secrets, the text comes back unchanged.
    EXPECT_EQ(redact("nothing here", {}), "nothing here");
}

namespace {

using Encoding = std::function<std::string(const std::string&)>;

std::string percent(const std::string& s) { return http::url_encode(s); }

std::string form(const std::string& s) {
    std::string out;
    // Each byte is encoded on its own, and a space becomes + instead of going through url_encode.
    for (char c : s) out += c == ' ' ? std::string("+") : http::url_encode(std::string(1, c));
    return out;
}

std::string json_escaped(const std::string& s) {
    // dumps writes the string as a quoted JSON literal; the substr drops its first and last
    // characters, the quotes.
    std::string out = json::dumps(Value(s));
    return out.substr(1, out.size() - 2);
}

// JSON as some writers have it: a slash escaped too.
std::string json_slash(const std::string& s) {
    std::string out;
    // Slashes are rewritten after escaping, so only they gain a backslash; the escapes
    // json_escaped added are left as they are.
    for (char c : json_escaped(s)) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
}

// Every character that is no letter or digit as a decimal character reference.
std::string references(const std::string& s) {
    std::string out;
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "&#" + std::to_string(int(c)) + ";";
    return out;
}

// `encodings` applied in turn, the first one first.
std::string encoded(std::string s, std::initializer_list<Encoding> encodings) {
    // The list {f, p, p} gives p(p(f(s))).
    for (const Encoding& e : encodings) s = e(s);
    return s;
}

}  // namespace

// Nesting goes past the fixed spellings of the test above, up to twelve percent layers, so every
// layer must be undone for the match.
TEST(ServiceClient, RedactsASecretEncodedToAnyDepth) {
    const std::string secret = "s/p a+\"%\\~\xc3\xa4z";
    Secrets s;
    s.add(secret);
    const Encoding p = percent, f = form, j = json_escaped, js = json_slash, r = references;
    struct Case {
        const char* how;
        std::string spelling;
    } cases[] = {
        {"percent-encoded three times", encoded(secret, {p, p, p})},
        {"form-encoded, then percent-encoded twice", encoded(secret, {f, p, p})},
        {"percent-encoded twelve times", encoded(secret, {p, p, p, p, p, p, p, p, p, p, p, p})},
        {"JSON-escaped twice", encoded(secret, {j, j})},
        {"JSON-escaped four times", encoded(secret, {j, j, j, j})},
        {"JSON-escaped twice, slashes too", encoded(secret, {js, js})},
        {"JSON-escaped twice, then percent-encoded", encoded(secret, {j, j, p})},
        {"JSON-escaped three times, then percent-encoded twice", encoded(secret, {j, j, j, p, p})},
        {"percent-encoded, JSON-escaped, percent-encoded", encoded(secret, {p, j, p})},
        {"form-encoded, JSON-escaped twice, percent-encoded", encoded(secret, {f, js, js, p})},
        {"form-encoded, then written as character references", encoded(secret, {f, r})},
        {"percent-encoded twice, then written as character references", encoded(secret, {p, p, r})},
    };
    for (const Case& c : cases) {
        // The spelling is printed on failure, since it is built and not written out.
        EXPECT_EQ(s.redact("before " + c.spelling + " after"), "before *** after") << c.how << ": " << c.spelling;
        EXPECT_EQ(s.redact(c.spelling + c.spelling), "******") << c.how;
    }
    // Escapes that decode to something else stay.
    for (std::string kept : {encoded("s/p a+\"%\\~\xc3\xa4y", {p, p, p}), std::string("%25252"),
                             std::string("\\\\\\\\\\\\\\")})
        EXPECT_EQ(s.redact(kept), kept);
}

TEST(ServiceClient, LongRunsOfEscapesAreReadInLinearTime) {
    // A million backslashes, "%25"s or "%5C"s, with the secret's first characters after them: looked
    // for from every place in them, each run is still read about once.
    const std::string secret = "\"s/p a+\\~z";
    Secrets s;
    s.add(secret);
    s.add("k");
    // n is 2^20. The runs are n backslashes, a percent sign followed by n/2 copies of 25, and n/3
    // copies of %5C.
    const size_t n = 1u << 20;
    for (const std::string& run : {std::string(n, '\\'), "%" + [&] {
                                       std::string r;
                                       for (size_t k = 0; k < n / 2; ++k) r += "25";
                                       return r;
                                   }(),
                                   [&] {
                                       std::string r;
                                       for (size_t k = 0; k < n / 3; ++k) r += "%5C";
                                       return r;
                                   }()}) {
        // The secret's opening follows the run, but the secret never completes, so nothing may be
        // replaced.
        const std::string text = run + "\"s/p";
        EXPECT_EQ(s.redact(text), text);
        // The excerpt is the first 1000 bytes, unchanged, as no secret lies within them.
        EXPECT_EQ(s.redact_excerpt(text, 1000), text.substr(0, 1000));
    }
}

TEST(ServiceClient, ShortSecretsAreReplacedOnlyApartFromWords) {
    Secrets s;
    // One- and two-character secrets are replaced only when no letter, digit, underscore or
    // non-ASCII letter touches them. Quotes and their percent, JSON and HTML escapes count as
    // boundaries.
    s.add("s");
    s.add("k9");
    struct Case {
        std::string text;
        std::string expect;
    } cases[] = {
        {"busy sis is", "busy sis is"},
        {"s", "***"},
        {"key=s&x", "key=***&x"},
        {"\"s\"", "\"***\""},
        {"%22s%22", "%22***%22"},
        {"%2522s", "%2522***"},
        {"\\u0022s\\n", "\\u0022***\\n"},
        {"&quot;&#115;&quot;", "&quot;***&quot;"},
        {"sk9 k9s", "****** ******"},  // secrets next to each other
        {"k9_ _k9 k90 \xc3\xa4k9", "k9_ _k9 k90 \xc3\xa4k9"},
    };
    // The secret written as a character reference between escaped quotes is caught too, and sk9
    // splits into two adjacent matches.
    for (const Case& c : cases) EXPECT_EQ(s.redact(c.text), c.expect) << c.text;
    Secrets longer;
    longer.add("k9k9k9k9");
    // At eight characters, the secret is replaced even between letters.
    EXPECT_EQ(longer.redact("xk9k9k9k9y"), "x***y");  // long enough to be told apart anywhere
}

TEST(ServiceClient, BasicCredentialsAreSecretInBase64) {
    Secrets s;
    // add_basic registers the base64 of user:password, the form an Authorization header carries,
    // but not the user name alone.
    s.add_basic("anna", "pw\xc3\xa4!");
    const std::string token = utils::base64_encode("anna:pw\xc3\xa4!");  // "YW5uYTpwd8OkIQ=="
    EXPECT_EQ(s.redact("Authorization: Basic " + token), "Authorization: Basic ***");
    // The token percent-encoded, with its padding escaped, is caught as well.
    EXPECT_EQ(s.redact("Basic " + http::url_encode(token)), "Basic ***");
    EXPECT_EQ(s.redact("user anna"), "user anna");  // the user name is no secret ...
    Secrets key;
    key.add_basic("zyte-key", "", true);  // ... unless it is a key
    // With the third argument true, the user name becomes a secret too, so both the name and the
    // token are replaced.
    EXPECT_EQ(key.redact("zyte-key " + utils::base64_encode("zyte-key:")), "*** ***");
    Secrets none;
    none.add_basic("", "", true);
    // An empty user and password add nothing, even with the flag.
    EXPECT_TRUE(none.empty());
}

TEST(ServiceClient, ExcerptsNeverShowPartOfASecret) {
    Secrets s;
    s.add("0123456789abcdef");
    // With 190 bytes of padding, the 200-byte cut falls inside the 16-byte secret, which spans
    // bytes 190 to 205.
    const std::string pad(190, '.');
    struct Case {
        std::string text;
        std::string expect;
    } cases[] = {
        {pad + "0123456789abcdef tail", pad + "*** tail"},     // cut inside the secret: replaced whole
        {pad + "0123456789abcdef" + std::string(20, '-'), pad + "***" + std::string(7, '-')},
        {pad + "%30%31%32%33%34%35%36%37", pad + "***"},       // an encoded one cut short
        {pad + "01234", pad + "***"},                          // the text itself ends inside one
        {pad + "012", pad + "012"},                            // too little of it to tell
        {std::string(250, '.'), std::string(200, '.')},
    };
    // The limit counts the output: 190 pad + 3 stars + 7 dashes = 200. So a secret across the cut
    // is replaced whole, and the excerpt is filled after it. The text ending in the secret's first
    // five characters is redacted; its first three are kept.
    for (const Case& c : cases) EXPECT_EQ(s.redact_excerpt(c.text, 200), c.expect) << c.text.substr(185);
    // A cut never splits a UTF-8 sequence.
    EXPECT_EQ(Secrets().redact_excerpt(std::string(199, '.') + "\xc3\xa4", 200), std::string(199, '.'));
}

// A service stand-in: records the requests, answers with `answer` or throws `error`.
struct FakeService {
    std::vector<http::Request> requests;
    // By default, each request gets 200 with an empty JSON object.
    http::Response answer{200, "{}", {}};
    // When non-empty, each send records the request and then throws a TransportError with this
    // text.
    std::string error;
    Sender sender() {
        // The lambda captures this, so the FakeService must outlive every client holding the
        // sender.
        return [this](const http::Request& r) {
            requests.push_back(r);
            if (!error.empty()) throw http::TransportError(error);
            return answer;
        };
    }
};

TEST(ServiceClient, CredentialsGoToTheirOriginOnly) {
    FakeService svc;
    // The trailing slashes of the base are dropped, as the base() check shows.
    Client client("test service", "https://svc.example.com/api//", {}, svc.sender());
    client.secrets().add("k3y");
    client.set_credential_headers({{"X-Key", "k3y"}});
    EXPECT_EQ(client.base(), "https://svc.example.com/api");

    http::Request same;
    same.url = "https://SVC.example.com:443/api/job/1";
    // Same origin despite the host case and the explicit :443, so the credential header is added.
    client.exchange(same);
    ASSERT_EQ(svc.requests.size(), 1u);
    // exchange turns off redirect following for the request it sends.
    EXPECT_FALSE(svc.requests[0].follow_redirects);
    EXPECT_NE(std::find(svc.requests[0].headers.begin(), svc.requests[0].headers.end(),
                        std::pair<std::string, std::string>{"X-Key", "k3y"}),
              svc.requests[0].headers.end());

    // A different scheme, port or host, a relative path or no URL at all each throws before
    // anything is sent.
    for (const char* elsewhere : {"http://svc.example.com/api", "https://svc.example.com:8443/api",
                                  "https://storage.example.com/x", "/relative", "not a url"}) {
        http::Request r;
        r.url = elsewhere;
        EXPECT_THROW(client.exchange(r), ServiceError) << elsewhere;
    }
    EXPECT_EQ(svc.requests.size(), 1u);  // nothing was sent to them

    http::Request storage;
    storage.url = "https://storage.example.com/x";
    // Auth::anonymous lets a request go to another origin, but no header of it carries the key.
    client.exchange(storage, Auth::anonymous);
    ASSERT_EQ(svc.requests.size(), 2u);
    for (const auto& [name, value] : svc.requests[1].headers) EXPECT_NE(value, "k3y") << name;
}

TEST(ServiceClient, ErrorsOfTheExchangeHoldNoSecret) {
    FakeService svc;
    Client client("test service", "http://127.0.0.1:9", {}, svc.sender());
    // A secret with a slash and a space, so each case below can spell it differently.
    client.secrets().add("s/cr t");
    http::Request r;
    r.url = "http://127.0.0.1:9/x";
    struct Case {
        long status;
        std::string body;
        std::string error;  // a transport failure instead of an answer
    } cases[] = {
        {401, R"({"error": {"code": "Denied", "message": "key s%2Fcr%20t refused"}})", ""},
        {400, R"({"message": "form client_secret=s%2fcr+t"})", ""},
        {500, "<html>s\\/cr t</html>", ""},
        {502, std::string(195, '.') + "s/cr t", ""},
        {0, "", "could not connect with s/cr t"},
    };
    // Each case is a non-2xx answer whose body holds the secret percent-encoded, form-encoded,
    // JSON-escaped or near the 200-byte edge, or a transport failure naming it. Each must end in a
    // ServiceError.
    for (const Case& c : cases) {
        svc.answer = {c.status, c.body, {}};
        svc.error = c.error;
        try {
            client.send(r);
            // Reaching this line means send accepted the answer.
            ADD_FAILURE() << c.body;
        } catch (const ServiceError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("***"), std::string::npos) << what;
            // No fragment of any spelling may survive next to the stars.
            for (const char* part : {"s/cr", "s%2", "cr t", "cr+t", "cr%20t"}) EXPECT_EQ(what.find(part), std::string::npos) << what;
        }
    }
}

TEST(ServiceClient, AServiceMessageIsShownInPart) {
    FakeService svc;
    Client client("test service", "http://127.0.0.1:9", {}, svc.sender());
    client.secrets().add("k3y");
    http::Request r;
    r.url = "http://127.0.0.1:9/x";
    // A 400 answer whose message is a million m's ending in the secret.
    svc.answer = {400, R"({"message": ")" + std::string(1'000'000, 'm') + R"(k3y"})", {}};
    try {
        client.send(r);
        ADD_FAILURE();
    } catch (const HttpResponseError& e) {
        // The message is cut below twice kShownBytes, yet some of the service text is still shown.
        EXPECT_LT(std::string(e.what()).size(), 2 * Client::kShownBytes);
        EXPECT_NE(std::string(e.what()).find("mmm"), std::string::npos);
    }
}

TEST(ServiceClient, PollingPausesHaveAFloorThatGrows) {
    auto answer = [](const char* retry_after) {
        http::Response r;
        if (retry_after) r.headers = {{"retry-after", retry_after}};
        return r;
    };
    Polling p;  // a floor of 1 s growing by half up to 15 s; Retry-After up to 60 s
    struct Case {
        const char* retry_after;
        unsigned poll;
        double pause;
    } cases[] = {
        {"0", 0, 1.0}, {"0", 1, 1.5}, {"0", 2, 2.25}, {"0", 40, 15.0}, {nullptr, 3, 3.375},
        {"5", 0, 5.0}, {"5", 6, 11.390625}, {"86400", 0, 60.0}, {"-1", 0, 1.0}, {"soon", 0, 1.0},
    };
    // The pause is the larger of a floor of 1.5^poll seconds, capped at 15, and Retry-After,
    // capped at 60. Poll 3 gives 1.5^3 = 3.375. Retry-After 5 at poll 6 loses to 1.5^6 =
    // 11.390625. 86400 becomes 60. A negative or non-numeric value is ignored.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(poll_pause(p, answer(c.retry_after), c.poll), c.pause) << c.retry_after << " " << c.poll;
    Polling none{.interval = 0};  // no floor: the service's word alone
    EXPECT_EQ(poll_pause(none, answer("0"), 7), 0.0);
    // With no floor, Retry-After 0 means no pause at all, and 2 means exactly 2 seconds.
    EXPECT_EQ(poll_pause(none, answer("2"), 7), 2.0);
}

TEST(ServiceClient, AJobThatNeverEndsIsPolledAFewTimes) {
    FakeService svc;
    svc.answer = {200, R"({"status": "running"})", {{"retry-after", "0"}}};
    Client client("test service", "http://127.0.0.1:9", {}, svc.sender());
    // A floor of 0.05 s, growing to at most 0.2 s, giving up after 0.6 s in all.
    Polling p{.interval = 0.05, .max_interval = 0.2, .max_wait = 0.6};
    // The done check always says no, so only max_wait ends the polling, with a TimeoutFailure.
    EXPECT_THROW(client.poll_job("http://127.0.0.1:9/job", svc.answer, p,
                                 [](const Value&, const http::Response&) { return false; }),
                 TimeoutFailure);
    // pauses of 0.05, 0.075, 0.1125, 0.169, 0.2 fit in 0.6 s; the next one does not
    EXPECT_LE(svc.requests.size(), 5u);
    // At least one poll is sent before giving up.
    EXPECT_GE(svc.requests.size(), 1u);
}

TEST(ServiceClient, ErrorMessagesOfTheServices) {
    // A nested error object gives code: message.
    EXPECT_EQ(error_message(R"({"error": {"code": "401", "message": "Access denied"}})"), "401: Access denied");
    EXPECT_EQ(error_message(R"({"message": "Unauthorized"})"), "Unauthorized");
    EXPECT_EQ(error_message(R"({"error": "invalid_client"})"), "invalid_client");
    // Line breaks become spaces.
    EXPECT_EQ(error_message("<html>\nBad Gateway</html>"), "<html> Bad Gateway</html>");
    // Longer text is cut to 200 bytes.
    EXPECT_EQ(error_message(std::string(500, 'x')).size(), 200u);
}

TEST(ServiceClient, RetryAfterIsCapped) {
    http::Response r;
    // Without the header, the given default of 1.5 is returned.
    EXPECT_EQ(retry_after(r, 1.5, 60), 1.5);
    r.headers = {{"retry-after", "5"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 5);
    r.headers = {{"retry-after", "86400"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 60);
    // The date form is not read, so the default is returned; a negative number gets the default
    // too.
    r.headers = {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 1.5);
    r.headers = {{"retry-after", "-3"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 1.5);
}
