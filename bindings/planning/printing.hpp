#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tarvox::bindings {

//! Joint values as the printable forms show them: general notation with four
//! significant digits (as printf's %.4g), separated by ", ", nothing for none.
inline std::string joint_values_text(const std::vector<double>& values) {
    std::ostringstream text;
    text.precision(4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text << ", ";
        text << values[i];
    }
    return text.str();
}

}  // namespace tarvox::bindings
