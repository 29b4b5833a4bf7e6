/*
 * Looks up an element's tags, each either a bare name or "name=value", matching names
 * case-insensitively against the part before the first '='; has_tag accepts either form,
 * get_parameter returns the text after '=' of the first matching tag, and its numeric overload
 * parses that text.
 */
#include "tarvox/geometry/element.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace tarvox {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

bool Element::has_tag(const std::string& tag) const {
    return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) {
        const auto eq = t.find('=');
        // With no '=', substr(0, npos) keeps the whole tag, so bare tags match too.
        return iequals(std::string_view(t).substr(0, eq), tag);
    });
}

std::optional<std::string> Element::get_parameter(const std::string& tag) const {
    for (const auto& t : tags) {
        const auto eq = t.find('=');
        // Bare tags are skipped here; the first match wins, and later duplicates are ignored.
        if (eq != std::string::npos && iequals(std::string_view(t).substr(0, eq), tag))
            return t.substr(eq + 1);
    }
    return std::nullopt;
}

double Element::get_parameter(const std::string& tag, double default_value) const {
    const auto text = get_parameter(tag);
    if (!text) return default_value;
    double value = 0.0;
    const char* first = text->data();
    const char* last = first + text->size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // Text such as "2.5mm" (trailing characters), an empty value, or a non-finite result like
    // "inf" gives the default.
    if (ec != std::errc() || end != last || !std::isfinite(value)) return default_value;
    return value;
}

}  // namespace tarvox
