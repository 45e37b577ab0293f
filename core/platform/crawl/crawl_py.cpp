// Bindings of the crawl framework's native half: URL helpers, robots.txt, sitemaps, link
// extraction and the download engine (whose loop runs without the GIL).
#include "platform/crawl/charset.h"
#include "platform/crawl/engine.h"
#include "platform/crawl/links.h"
#include "platform/crawl/robots.h"
#include "platform/crawl/sitemap.h"
#include "platform/crawl/url.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

#include <pybind11/stl.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace py = pybind11;
using namespace orvant::crawl;
using orvant::pybind::from_utf8;
using orvant::pybind::to_utf8;

namespace {

std::string bytes_of(py::handle b) {
    if (PyBytes_Check(b.ptr())) return std::string(PyBytes_AS_STRING(b.ptr()), PyBytes_GET_SIZE(b.ptr()));
    if (PyByteArray_Check(b.ptr())) return std::string(PyByteArray_AS_STRING(b.ptr()), PyByteArray_GET_SIZE(b.ptr()));
    if (PyUnicode_Check(b.ptr())) return to_utf8(b);
    throw py::type_error("expected bytes");
}

// Folders as the crawl lists those it made: (path, device, inode) each, in the order given.
template <class It>
py::list folder_tuples(It first, It last) {
    py::list out;
    for (; first != last; ++first) out.append(py::make_tuple(first->path, first->dev, first->ino));
    return out;
}

// What the engine names the cause of a failed or dropped request (CrawlEvent::error_kind), as one
// closed set for the glue: the engine's names (kFailureKinds) in their order, numbered from 1, and
// the name each has in Python; 0 (NONE) is the empty name of an event that is no failure. Every
// name the engine can give has one: the module does not load otherwise.
constexpr std::pair<std::string_view, const char*> kFailureNames[] = {
    {"timeout", "TIMEOUT"}, {"dns", "DNS"},           {"connect", "CONNECT"}, {"network", "NETWORK"},
    {"maxsize", "MAX_SIZE"}, {"scheme", "SCHEME"},     {"robots", "ROBOTS"},   {"redirects", "REDIRECTS"},
    {"offsite", "OFFSITE"}, {"duplicate", "DUPLICATE"}, {"disk", "DISK"},
};

enum class FailureName : int { None = 0 };

const char* python_failure_name(std::string_view kind) {
    for (const auto& [text, name] : kFailureNames)
        if (kind == text) return name;
    return nullptr;
}

FailureName failure_name(const std::string& name) {
    if (name.empty()) return FailureName::None;
    int value = 1;
    for (std::string_view kind : kFailureKinds) {
        if (name == kind) return static_cast<FailureName>(value);
        ++value;
    }
    throw std::logic_error("the crawl engine gave an unknown failure name: " + name);
}

// The state of an engine's spill hook: whether the caller's code runs inside it, and the error it
// raised, to be raised where the call into the engine returns. Found by engine while the hook is
// set; the hook's function owns it, and it leaves the table as that function goes (the GIL held:
// it may hold a Python error).
struct SpillHookState;
std::unordered_map<const Engine*, SpillHookState*>& hook_states() {
    static auto* states = new std::unordered_map<const Engine*, SpillHookState*>();
    return *states;
}

struct SpillHookState {
    explicit SpillHookState(const Engine* e) : engine(e) { hook_states()[e] = this; }
    ~SpillHookState() {
        auto& states = hook_states();
        if (auto it = states.find(engine); it != states.end() && it->second == this) states.erase(it);
    }
    SpillHookState(const SpillHookState&) = delete;
    SpillHookState& operator=(const SpillHookState&) = delete;
    const Engine* engine;
    bool running = false;
    std::optional<py::error_already_set> error;
};

// The hook runs in the middle of the engine's own work (a request half queued, a line of the disk
// queue half written): a call that closes the engine, lets go of the hook or moves the engine on
// would pull that work, or the hook itself, out from under it. Such a call from inside the hook
// (or from another thread while it runs) is refused.
void refuse_inside_hook(const Engine& e, const char* call) {
    auto& states = hook_states();
    if (auto it = states.find(&e); it != states.end() && it->second->running)
        throw std::runtime_error(std::string("the crawl engine's ") + call +
                                 " cannot be called while its spill hook runs; call it once the hook has returned");
}

void rethrow_hook_error(const Engine& e) {
    auto& states = hook_states();
    auto it = states.find(&e);
    if (it == states.end() || !it->second->error.has_value()) return;
    py::error_already_set err = std::move(*it->second->error);
    it->second->error.reset();
    throw err;
}

// The engine object's attribute that holds its spill hook: among its attributes, which the
// collector sees, a hook that holds the engine (a method of the crawl that owns it) is no cycle
// hidden from it.
constexpr const char* kSpillHookAttr = "_spill_hook";

// Lets go of the engine's spill hook (the GIL held).
void clear_spill_hook(py::handle self, Engine& e) {
    e.spill_hook = nullptr;
    if (py::hasattr(self, kSpillHookAttr)) py::delattr(self, kSpillHookAttr);
}

std::string_view view_of(py::handle b) {
    if (PyBytes_Check(b.ptr())) return std::string_view(PyBytes_AS_STRING(b.ptr()), PyBytes_GET_SIZE(b.ptr()));
    throw py::type_error("expected bytes");
}

Headers headers_of(py::handle seq) {
    Headers out;
    for (py::handle item : seq) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        out.emplace_back(bytes_of(t[0]), bytes_of(t[1]));
    }
    return out;
}

// A request's own cookies, from (name, value, domain, path) tuples of str. A name or value that
// a Cookie line cannot carry as it is (a separator, a line break, a control character) is
// refused: it would end the line, or the header, early.
std::vector<RequestCookie> cookies_of(py::handle seq) {
    std::vector<RequestCookie> out;
    for (py::handle item : seq) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        if (t.size() != 4) throw py::value_error("a request cookie is (name, value, domain, path)");
        RequestCookie c{to_utf8(t[0]), to_utf8(t[1]), to_utf8(t[2]), to_utf8(t[3])};
        for (const std::string* part : {&c.name, &c.value, &c.domain, &c.path})
            for (unsigned char ch : *part)
                if (ch < 0x20 || ch == 0x7f || ch == ';' || (part == &c.name && (ch == '=' || ch == ' ')))
                    throw py::value_error("cookie " + shown_name(c.name) +
                                          " holds a character a Cookie header cannot carry");
        if (c.name.empty()) throw py::value_error("a request cookie needs a name");
        out.push_back(std::move(c));
    }
    return out;
}

// The arguments of Engine.submit, in order, and whether a value converts as that overload takes it.
template <class T>
bool converts(py::handle value) {
    try {
        (void)value.cast<T>();
        return true;
    } catch (const py::cast_error&) {
        return false;
    }
}
bool taken_as_is(py::handle) { return true; }

constexpr std::pair<const char*, bool (*)(py::handle)> kSubmitArguments[] = {
    {"id", converts<uint64_t>},           {"url", taken_as_is},           {"method", converts<std::string>},
    {"body", taken_as_is},                {"headers", taken_as_is},       {"dont_filter", converts<bool>},
    {"priority", converts<int64_t>},      {"depth", converts<int>},       {"external", converts<bool>},
    {"dont_redirect", converts<bool>},    {"dont_retry", converts<bool>}, {"dont_obey_robots", converts<bool>},
    {"cookies", taken_as_is},
};

// Why Engine.submit cannot take `args` and `kwargs`: the arguments that do not convert, by name,
// and the request's URL without its user information; none of their values.
std::string submit_arguments_error(const py::args& args, const py::kwargs& kwargs) {
    constexpr size_t kCount = std::size(kSubmitArguments);
    std::string url = "a request", wrong;
    auto note = [&](const std::string& name) { wrong += (wrong.empty() ? "" : ", ") + name; };
    auto look = [&](size_t at, py::handle value) {
        if (at == 1 && PyUnicode_Check(value.ptr())) url = redact_url(to_utf8(value));
        if (!kSubmitArguments[at].second(value)) note(kSubmitArguments[at].first);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        if (i < kCount) look(i, args[i]);
        else note("an argument past the last (" + std::to_string(i + 1) + ")");
    }
    for (auto [key, value] : kwargs) {
        std::string name = PyUnicode_Check(key.ptr()) ? to_utf8(key) : std::string("?");
        size_t at = 0;
        while (at < kCount && name != kSubmitArguments[at].first) ++at;
        if (at < kCount) look(at, value);
        else note("no argument named " + shown_name(name));
    }
    if (args.size() < 2 && !kwargs.contains("url")) note("url (missing)");
    if (wrong.empty()) wrong = "the arguments as given";
    return "the crawl engine cannot take " + url + ": " + wrong +
           " (an argument not of the type or range the engine takes)";
}

// Text of a sitemap: the parser's recovery can pass on bytes that are not UTF-8 (after a broken
// entity reference, say); each becomes U+FFFD rather than failing the whole sitemap.
py::str sitemap_text(const std::string& s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// The body as one bytes object, each piece freed as soon as it is copied: a body is never held
// twice over. With `type` (a subclass of bytes) the object is made as an instance of it from the
// start, so that nothing need copy the body into one later; its memory is taken without being
// cleared first, since clearing it would make it resident while the pieces still are.
py::object take_body(Body& body, PyTypeObject* type) {
    const auto size = static_cast<Py_ssize_t>(body.size());
    PyObject* out = nullptr;
    if (type == nullptr || type == &PyBytes_Type) {
        out = PyBytes_FromStringAndSize(nullptr, size);
        if (!out) throw py::error_already_set();
    } else {
        // Laid out as the type's own allocator lays out an instance (room for one item more than
        // the object's size), with the terminating zero and whatever the subclass keeps after
        // the bytes (its attribute dict) cleared.
        const bool gc = PyType_IS_GC(type);
        PyVarObject* var = gc ? PyObject_GC_NewVar(PyVarObject, type, size + 1) : PyObject_NewVar(PyVarObject, type, size + 1);
        if (!var) throw py::error_already_set();
        Py_SET_SIZE(var, size);
        out = reinterpret_cast<PyObject*>(var);
        char* end = reinterpret_cast<char*>(var) + _PyObject_VAR_SIZE(type, size + 1);
        char* tail = PyBytes_AS_STRING(out) + size;
        std::memset(tail, 0, static_cast<size_t>(end - tail));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        reinterpret_cast<PyBytesObject*>(out)->ob_shash = -1;  // hash not yet computed
#pragma GCC diagnostic pop
        if (gc) PyObject_GC_Track(out);
    }
    char* at = PyBytes_AS_STRING(out);
    body.drain([&](std::string_view piece) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    });
    return py::reinterpret_steal<py::object>(out);
}

py::object entry_dict(const SitemapEntry& e) {
    py::dict d;
    for (const auto& [k, v] : e.fields) d[sitemap_text(k)] = sitemap_text(v);
    if (!e.alternate.empty()) {
        py::list alt;
        for (const auto& a : e.alternate) alt.append(sitemap_text(a));
        d["alternate"] = alt;
    }
    return d;
}

}  // namespace

ORVANT_BINDINGS(crawl, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.crawl");

    sub.def("urlsplit", [](py::handle url) -> py::object {
        auto s = urlsplit(to_utf8(url));
        if (!s) return py::none();
        return py::make_tuple(from_utf8(s->scheme), from_utf8(s->netloc), from_utf8(s->path), from_utf8(s->query),
                              from_utf8(s->fragment));
    });
    sub.def("is_valid_url", [](py::handle url) { return is_valid_url(to_utf8(url)); });
    sub.def("urljoin", [](py::handle base, py::handle ref) { return from_utf8(urljoin(to_utf8(base), to_utf8(ref))); });
    sub.def("redact_url", [](py::handle url) { return from_utf8(redact_url(to_utf8(url))); });
    sub.def("shown_name", [](py::handle name) { return from_utf8(shown_name(to_utf8(name))); });
    sub.def("without_user_info", [](py::handle url) { return from_utf8(without_user_info(to_utf8(url))); });
    sub.def("user_info_tag", [](py::handle url) {
        std::string u = to_utf8(url), tag;
        {
            orvant::pybind::ReleasedGil nogil;  // a slow derivation the first time a user information comes
            tag = user_info_tag(u);
        }
        return from_utf8(tag);
    });
    sub.def("user_info_tag_derivations", &user_info_tag_derivations,
            "How many slow derivations user_info_tag has made in this process.");
    sub.def("redact_credentials", [](py::handle text, py::handle url) {
        std::string t = to_utf8(text), u = to_utf8(url), out;
        {
            orvant::pybind::ReleasedGil nogil;
            out = redact_credentials(t, u);
        }
        return from_utf8(out);
    });
    sub.def("safe_url", [](py::handle url) { return from_utf8(safe_url(to_utf8(url))); });
    sub.def(
        "remade_folders",
        [] {
            const std::vector<MadeFolder> folders = watched_remade();
            return folder_tuples(folders.begin(), folders.end());
        },
        "The folders the live engines of the process made again, as (path, device, inode), each engine's "
        "latest first: what a process ended by a signal removes once empty.");
    sub.def(
        "canonicalize_url",
        [](py::handle url, bool keep_fragment) { return from_utf8(canonicalize_url(to_utf8(url), keep_fragment)); },
        py::arg("url"), py::arg("keep_fragment") = false);
    sub.def("hostname", [](py::handle url) -> py::object {
        auto s = urlsplit(to_utf8(url));
        if (!s) return py::none();
        return from_utf8(s->hostname());
    });
    sub.def("fingerprint", [](const std::string& method, py::handle url, py::handle body) {
        return py::bytes(Engine::fingerprint(method, to_utf8(url), bytes_of(body)));
    });
    py::enum_<ResponseKind>(sub, "ResponseKind", "The response class a download is given.")
        .value("BINARY", ResponseKind::Binary)
        .value("TEXT", ResponseKind::Text)
        .value("HTML", ResponseKind::Html)
        .value("XML", ResponseKind::Xml);
    py::enum_<CrawlEvent::Kind>(sub, "EventKind", "What an event of the engine's poll reports.")
        .value("RESPONSE", CrawlEvent::Response)
        .value("FAILURE", CrawlEvent::Failure)
        .value("DISPATCH", CrawlEvent::Dispatch)
        .value("DROPPED", CrawlEvent::Dropped);
    py::enum_<Admission>(sub, "Admission", "What the engine did with a submitted request.")
        .value("QUEUED", Admission::Queued)
        .value("DUPLICATE", Admission::Duplicate)
        .value("OFFSITE", Admission::Offsite)
        .value("TOO_DEEP", Admission::TooDeep)
        .value("REFUSED", Admission::Refused)
        .value("FULL", Admission::Full)
        .value("FAILED", Admission::Failed);
    {
        py::enum_<FailureName> names(sub, "FailureName",
                                     "Why a request failed or was dropped; NONE for an event that is no failure.");
        names.value("NONE", FailureName::None);
        int value = 1;
        for (std::string_view kind : kFailureKinds) {
            const char* name = python_failure_name(kind);
            if (name == nullptr)
                throw std::logic_error("the crawl engine's failure name " + std::string(kind) + " has no name in Python");
            names.value(name, static_cast<FailureName>(value++));
        }
    }
    sub.def("response_kind", [](py::handle content_type, py::handle url, py::handle body) {
        return response_kind(bytes_of(content_type), to_utf8(url), view_of(body));
    });
    // body_charset(declared, body, html) -> (Python codec or None, length of the deciding
    // byte-order mark): what the body is read with (None: an encoding no codec decodes).
    sub.def("body_charset", [](py::handle declared, py::handle body, bool html) {
        BodyCharset c = body_charset(bytes_of(declared), view_of(body), html);
        py::object codec = c.charset->python ? py::object(py::str(c.charset->python)) : py::object(py::none());
        return py::make_tuple(codec, c.bom);
    });
    sub.def("content_type_charset", [](py::handle content_type) { return content_type_charset(bytes_of(content_type)); });

    sub.def("robots_sitemaps", [](py::handle text, py::handle base) {
        py::list out;
        for (const auto& u : sitemap_urls_from_robots(bytes_of(text), to_utf8(base))) out.append(from_utf8(u));
        return out;
    });
    py::class_<RobotsTxt>(sub, "RobotsTxt")
        .def(py::init([](py::handle text) { return RobotsTxt::parse(bytes_of(text)); }))
        .def("allowed", [](const RobotsTxt& r, py::handle ua, py::handle url) { return r.allowed(to_utf8(ua), to_utf8(url)); })
        .def_property_readonly("sitemaps", [](const RobotsTxt& r) {
            py::list out;
            for (const auto& s : r.sitemaps()) out.append(from_utf8(s));
            return out;
        });

    sub.def("is_gzipped", [](py::handle b) { return is_gzipped(view_of(b)); });
    sub.def("gunzip", [](py::handle b, size_t max_size) {
        std::string_view v = view_of(b);
        std::string out;
        {
            orvant::pybind::ReleasedGil nogil;
            out = gunzip(v, max_size);
        }
        return py::bytes(out);
    });
    sub.attr("SITEMAP_MAX_ENTRIES") = SitemapReader::kMaxEntries;
    py::class_<SitemapReader>(sub, "SitemapReader")
        .def(py::init([](py::handle body) { return std::make_unique<SitemapReader>(bytes_of(body)); }))
        .def_property_readonly("type", [](const SitemapReader& r) { return from_utf8(r.type()); })
        .def_property_readonly("truncated", &SitemapReader::truncated)
        .def_property_readonly("left_out", &SitemapReader::left_out)
        .def_property_readonly("error", [](const SitemapReader& r) { return sitemap_text(r.error()); })
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](SitemapReader& r) {
            SitemapEntry e;
            if (!r.next(e)) throw py::stop_iteration();
            return entry_dict(e);
        });

    sub.def(
        "extract_links",
        [](py::handle body, py::handle url, const std::string& encoding, std::vector<std::string> tags,
           std::vector<std::string> attrs, py::object deny, bool unique, bool strip) {
            LinkOptions o;
            o.tags = std::move(tags);
            o.attrs = std::move(attrs);
            if (!deny.is_none()) {
                o.use_default_deny = false;
                for (py::handle e : deny) {
                    std::string x = to_utf8(e);
                    if (!x.empty() && x[0] == '.') x.erase(0, 1);
                    for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    o.deny_extensions.push_back(x);
                }
                if (o.deny_extensions.empty()) o.deny_extensions.push_back(std::string(1, '\0'));
            }
            o.unique = unique;
            o.strip = strip;
            std::string_view html = view_of(body);
            std::string page = to_utf8(url);
            std::vector<Link> links;
            LinkStats stats;
            {
                orvant::pybind::ReleasedGil nogil;
                links = extract_links(html, page, encoding, o, &stats);
            }
            py::list out;
            for (const auto& l : links) out.append(py::make_tuple(from_utf8(l.url), from_utf8(l.text), l.nofollow));
            return py::make_tuple(out, stats.dropped_links, stats.cut_texts);
        },
        py::arg("body"), py::arg("url"), py::arg("encoding") = "", py::arg("tags") = std::vector<std::string>{"a", "area"},
        py::arg("attrs") = std::vector<std::string>{"href"}, py::arg("deny_extensions") = py::none(),
        py::arg("unique") = true, py::arg("strip") = true);
    sub.def("default_denied_extensions", [] { return default_denied_extensions(); });

    py::class_<EngineSettings>(sub, "EngineSettings")
        .def(py::init<>())
        .def_readwrite("concurrent_requests", &EngineSettings::concurrent_requests)
        .def_readwrite("concurrent_per_domain", &EngineSettings::concurrent_per_domain)
        .def_readwrite("download_timeout", &EngineSettings::download_timeout)
        .def_readwrite("dns_timeout", &EngineSettings::dns_timeout)
        .def_readwrite("download_delay", &EngineSettings::download_delay)
        .def_readwrite("randomize_delay", &EngineSettings::randomize_delay)
        .def_readwrite("retry_times", &EngineSettings::retry_times)
        .def_readwrite("retry_enabled", &EngineSettings::retry_enabled)
        .def_readwrite("retry_http_codes", &EngineSettings::retry_http_codes)
        .def_readwrite("redirect_enabled", &EngineSettings::redirect_enabled)
        .def_readwrite("redirect_max_times", &EngineSettings::redirect_max_times)
        .def_readwrite("robots_obey", &EngineSettings::robots_obey)
        .def_readwrite("user_agent", &EngineSettings::user_agent)
        .def_readwrite("robots_user_agent", &EngineSettings::robots_user_agent)
        .def_readwrite("cookies_enabled", &EngineSettings::cookies_enabled)
        .def_readwrite("compression_enabled", &EngineSettings::compression_enabled)
        .def_readwrite("max_size", &EngineSettings::max_size)
        .def_readwrite("max_size_total", &EngineSettings::max_size_total)
        .def_readwrite("allowed_domains", &EngineSettings::allowed_domains)
        .def_readwrite("depth_limit", &EngineSettings::depth_limit)
        .def_readwrite("autothrottle", &EngineSettings::autothrottle)
        .def_readwrite("autothrottle_start_delay", &EngineSettings::autothrottle_start_delay)
        .def_readwrite("autothrottle_max_delay", &EngineSettings::autothrottle_max_delay)
        .def_readwrite("autothrottle_target", &EngineSettings::autothrottle_target)
        .def_readwrite("default_headers", &EngineSettings::default_headers)
        .def_readwrite("spill_folder", &EngineSettings::spill_folder)
        .def_readwrite("remake_spill_folder", &EngineSettings::remake_spill_folder)
        .def_readwrite("spill_budget", &EngineSettings::spill_budget);

    py::class_<Engine>(sub, "Engine", py::dynamic_attr())
        .def(py::init<EngineSettings>())
        .def(
            "submit",
            [](Engine& e, uint64_t id, py::handle url, const std::string& method, py::handle body, py::handle headers,
               bool dont_filter, int64_t priority, int depth, bool external, bool dont_redirect, bool dont_retry,
               bool dont_obey_robots, py::handle cookies) {
                refuse_inside_hook(e, "submit");
                CrawlRequest r;
                r.id = id;
                r.url = to_utf8(url);
                r.method = method;
                r.body = bytes_of(body);
                r.headers = headers_of(headers);
                r.cookies = cookies_of(cookies);
                r.dont_filter = dont_filter;
                r.priority = priority;
                r.depth = depth;
                r.external = external;
                r.dont_redirect = dont_redirect;
                r.dont_retry = dont_retry;
                r.dont_obey_robots = dont_obey_robots;
                // A header that would end its line early is refused here, as cookies that would are.
                if (std::string why = e.unsendable(r); !why.empty()) throw py::value_error(why);
                Admission a = e.submit(std::move(r));
                rethrow_hook_error(e);
                return a;
            },
            py::arg("id"), py::arg("url"), py::arg("method") = "GET", py::arg("body") = py::bytes(),
            py::arg("headers") = py::list(), py::arg("dont_filter") = false, py::arg("priority") = 0,
            py::arg("depth") = 0, py::arg("external") = false, py::arg("dont_redirect") = false,
            py::arg("dont_retry") = false, py::arg("dont_obey_robots") = false, py::arg("cookies") = py::list())
        .def("submit",
             [](Engine&, py::args args, py::kwargs kwargs) -> Admission {
                 // Reached only when the arguments of a request do not convert: the error names the
                 // request by its URL as the log writes it, never the arguments themselves (its
                 // headers and cookies may hold credentials).
                 throw py::type_error(submit_arguments_error(args, kwargs));
             })
        .def(
            "filter",
            [](Engine& e, py::handle url, const std::string& method, py::handle body, bool dont_filter, int depth,
               bool remember) {
                refuse_inside_hook(e, "filter");
                CrawlRequest r;
                r.url = to_utf8(url);
                r.method = method;
                r.body = bytes_of(body);
                r.dont_filter = dont_filter;
                r.depth = depth;
                return e.filter(r, remember);
            },
            py::arg("url"), py::arg("method") = "GET", py::arg("body") = py::bytes(), py::arg("dont_filter") = false,
            py::arg("depth") = 0, py::arg("remember") = true,
            "The filters a submitted request first meets (scheme, depth, offsite, duplicate), without queueing it: "
            "what a crawl that takes no new request still asks of each.")
        .def("poll",
             [](Engine& e, int timeout_ms, py::handle body_type) {
                 refuse_inside_hook(e, "poll");
                 PyTypeObject* type = nullptr;
                 if (!body_type.is_none()) {
                     if (!PyType_Check(body_type.ptr()) ||
                         !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(body_type.ptr()), &PyBytes_Type))
                         throw py::type_error("body_type must be bytes or a subclass of it");
                     type = reinterpret_cast<PyTypeObject*>(body_type.ptr());
                 }
                 std::vector<CrawlEvent> events;
                 {
                     orvant::pybind::ReleasedGil nogil;
                     events = e.poll(timeout_ms);
                 }
                 py::list out;
                 rethrow_hook_error(e);
                 for (auto& ev : events) {
                     py::list hs;
                     for (const auto& [k, v] : ev.headers)
                         hs.append(py::make_tuple(py::bytes(k), py::bytes(v)));
                     py::object payload = ev.payload.empty() ? py::object(py::none()) : py::object(py::bytes(ev.payload));
                     out.append(py::make_tuple(ev.kind, ev.id, from_utf8(ev.url), ev.status, hs, take_body(ev.body, type),
                                               failure_name(ev.error_kind), from_utf8(ev.message), ev.latency,
                                               std::move(payload)));
                 }
                 return out;
             },
             py::arg("timeout_ms"), py::arg("body_type") = py::none())
        .def("external_done",
             [](Engine& e, uint64_t id, long status, double latency, const std::string& failure) {
                 refuse_inside_hook(e, "external_done");
                 return e.external_done(id, status, latency, failure);
             },
             py::arg("id"), py::arg("status") = 0, py::arg("latency") = 0.0,
             py::arg("failure") = std::string())
        .def("idle", &Engine::idle)
        .def_property_readonly("queued", &Engine::queued)
        .def_property_readonly("in_flight", &Engine::in_flight)
        .def_property_readonly("bodies_in_memory", &Engine::bodies_in_memory)
        .def_property_readonly("paused", &Engine::paused)
        .def_property("held", &Engine::held, &Engine::hold)
        .def_property("spilling", &Engine::spilling, &Engine::spill,
                      "While set, queued requests wait on disk (those of a line already on disk always do).")
        .def_property_readonly("on_disk", &Engine::on_disk)
        .def_property_readonly("spill_failure", [](const Engine& e) { return from_utf8(e.spill_failure()); })
        .def(
            "set_spill_hook",
            [](py::object self, py::object hook) {
                Engine& e = self.cast<Engine&>();
                refuse_inside_hook(e, "set_spill_hook");
                clear_spill_hook(self, e);
                if (hook.is_none()) return;
                self.attr(kSpillHookAttr) = hook;
                auto state = std::make_shared<SpillHookState>(&e);
                // The object owns the engine, and so outlives this function: named, not held.
                PyObject* owner = self.ptr();
                e.spill_hook = [owner, state](uint64_t id) -> std::optional<std::string> {
                    orvant::pybind::HeldGil gil(orvant::pybind::HeldGil::Try{});
                    if (!gil || state->error.has_value()) return std::nullopt;
                    struct Running {
                        SpillHookState& state;
                        explicit Running(SpillHookState& s) : state(s) { state.running = true; }
                        ~Running() { state.running = false; }
                    } running(*state);
                    try {
                        py::object hook = py::getattr(owner, kSpillHookAttr, py::none());
                        if (hook.is_none()) return std::nullopt;  // let go by the collector
                        // The caller's code, through the guard: an exit while it runs keeps its status.
                        py::object record = orvant::pybind::call_host(hook, id);
                        if (record.is_none()) return std::nullopt;
                        if (!PyBytes_Check(record.ptr())) {
                            PyErr_SetString(PyExc_TypeError, "the spill hook must give bytes or None");
                            throw py::error_already_set();
                        }
                        return bytes_of(record);
                    } catch (py::error_already_set& err) {
                        // Raised where the call into the engine returns; the request stays in memory.
                        state->error = std::move(err);
                        return std::nullopt;
                    }
                };
            },
            py::arg("hook"),
            "hook(id) -> bytes or None: the caller's record of a request it hands to the disk queue (it no "
            "longer holds the request; the record comes back with the request's next event), or None to keep it. "
            "None lets go of the hook, as close does.")
        .def("close", [](py::object self) {
            Engine& e = self.cast<Engine&>();
            refuse_inside_hook(e, "close");
            clear_spill_hook(self, e);
            orvant::pybind::ReleasedGil nogil;
            e.close();
        })
        .def("take_lost_ids", &Engine::take_lost_ids,
             "The ids of the requests whose records were lost on disk since the last call.")
        .def("remade_folders", [](const Engine& e) {
            // the last made first
            const auto& made = e.remade_folders();
            return folder_tuples(made.rbegin(), made.rend());
        })
        .def("stats", [](const Engine& e) {
            const EngineStats& s = e.stats();
            py::dict d;
            d["downloader/request_count"] = s.requests;
            d["downloader/response_count"] = s.responses;
            d["retry/count"] = s.retries;
            d["redirect/count"] = s.redirects;
            d["dupefilter/filtered"] = s.duplicates;
            d["offsite/filtered"] = s.offsite;
            d["robotstxt/forbidden"] = s.robots_forbidden;
            d["downloader/exception_count"] = s.failures;
            d["downloader/response_bytes"] = s.bytes;
            d["scheduler/enqueued/disk"] = s.spilled;
            d["scheduler/lost/disk"] = s.spill_lost;
            for (const auto& [code, n] : s.status_counts) d[py::str("downloader/response_status_count/" + std::to_string(code))] = n;
            return d;
        });
}
