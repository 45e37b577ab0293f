// CSS selectors to XPath 1.0, for HTML documents.
//
// The translation is the one Python scraping code gets from parsel over cssselect (HTML mode), so
// a query selects the same nodes here as there, in document order:
//   - a group "A, B" becomes "X(A) | X(B)", each selector prefixed "descendant-or-self::" (the
//     context node and its descendants);
//   - type selectors (lower-cased) and "*"; "#id", ".class", attribute tests [a], [a=v], [a~=v],
//     [a|=v], [a^=v], [a$=v], [a*=v], [a!=v] (names lower-cased, values as written);
//   - combinators: descendant (white space), ">", "+", "~";
//   - pseudo-classes: ":scope" (the context element; only at the start of a selector),
//     ":is()"/":matches()"/":where()" over compound selectors, ":has()" over one compound
//     selector with an optional leading combinator (">", "+", "~"), ":not()" over a compound
//     selector, ":root", ":first-child", ":last-child", ":only-child", ":empty", and
//     ":first-of-type", ":last-of-type", ":only-of-type" on a named type;
//   - pseudo-elements at the end of a selector: "::text" (text children) and "::attr(name)"
//     (attribute values).
// Two departures, both where cssselect gives a wrong or no answer: ":is()" with a test before it
// ("tr.x:is(td, th)") keeps that test (cssselect ors it with the alternatives), and an alternative
// "*" makes ":is()" match every element (cssselect drops it).
// Anything else (namespaces, :nth-*(), :contains(), :lang(), other pseudo-classes or
// pseudo-elements, malformed text) throws QueryError naming the query and what is wrong.
#pragma once

#include <string>
#include <string_view>

namespace orvant::html {

// Translates a selector group; throws QueryError (html_document.h).
std::string css_to_xpath(std::string_view css);

}  // namespace orvant::html
