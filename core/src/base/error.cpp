#include "tarvox/base/error.hpp"

namespace tarvox {

TarvoxError::TarvoxError(const std::string& category_, const std::string& message_)
    : std::runtime_error("\n[tarvox.exception." + category_ + "]\n\t" + message_ + "\n"),
      category(category_),
      message(message_) {}

// Out of line, so that the type information of both exceptions lives in this
// library and a throw from one shared object is caught by type in another.
TarvoxError::~TarvoxError() = default;
TarvoxLoadProjectError::~TarvoxLoadProjectError() = default;

}  // namespace tarvox
