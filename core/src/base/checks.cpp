/*
 * Helpers that validate numeric input and make text displayable. all_finite and check_joint_vector
 * reject a joint vector of the wrong length or holding NaN or infinity by throwing TarvoxError
 * under the caller's category. printable copies valid UTF-8 and escapes control bytes and broken
 * sequences as \xHH. too_many_samples tells whether sampling a duration at a given step would
 * exceed max_samples.
 */
#include "tarvox/base/checks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvox/base/error.hpp"

namespace tarvox {

bool all_finite(std::span<const double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

void check_joint_vector(std::span<const double> values, std::size_t degrees_of_freedom,
                        std::string_view category, std::string_view what, std::string_view owner) {
    // Length is checked before finiteness, so a short vector that also holds NaN gets the size
    // message.
    if (values.size() != degrees_of_freedom) {
        throw TarvoxError(std::string(category),
                          std::string(what) + " has " + std::to_string(values.size()) +
                              " values, but the " + std::string(owner) + " has " +
                              std::to_string(degrees_of_freedom) + " degrees of freedom.");
    }
    if (!all_finite(values)) {
        throw TarvoxError(std::string(category),
                          std::string(what) + " holds a value that is not finite.");
    }
}

// Written here: the standard library has no UTF-8 check, and nlohmann-json
// (which base may not use) checks UTF-8 only while writing a document.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // Control bytes and DEL are escaped; a tab (0x09), for example, becomes "\x09".
            if (byte < 0x20 || byte == 0x7f)
                escape(byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte, which
        // rules out overlong forms, surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;
        // A lead byte from 0x80 to 0xc1 or above 0xf4 leaves length at 0, so it is escaped.
        if (byte >= 0xc2 && byte <= 0xdf) {
            length = 2;
        } else if (byte >= 0xe0 && byte <= 0xef) {
            length = 3;
            // For example, 0xe0 0x80 0x80 is an overlong form: its second byte is below 0xa0, so
            // it fails.
            if (byte == 0xe0) low = 0xa0;
            if (byte == 0xed) high = 0x9f;
        } else if (byte >= 0xf0 && byte <= 0xf4) {
            length = 4;
            if (byte == 0xf0) low = 0x90;
            if (byte == 0xf4) high = 0x8f;
        }
        // A sequence cut off by the end of the text is invalid, and no byte past the end is read.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only the lead byte is escaped and the scan resumes at the next byte, so valid
            // characters after a broken sequence are kept.
            escape(byte);
            ++i;
        }
    }
    return out;
}

bool too_many_samples(double duration, double delta_time) {
    // A non-finite input or a step that is not positive counts as too many.
    if (!std::isfinite(duration) || !std::isfinite(delta_time) || !(delta_time > 0.0)) return true;
    // A negative duration counts as zero, and an infinite quotient fails the test. For example,
    // duration 1.0 at step 0.1 gives 10 + 2 = 12, which must not exceed max_samples.
    return !(std::max(duration, 0.0) / delta_time + 2.0 <= static_cast<double>(max_samples));
}

}  // namespace tarvox
