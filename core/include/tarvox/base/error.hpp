#pragma once

#include <stdexcept>
#include <string>

namespace tarvox {

//! The library's base exception: a category (the part of the library that
//! raised it, such as "frame") and a message. what() reads
//! "\n[tarvox.exception.<category>]\n\t<message>\n".
class TarvoxError : public std::runtime_error {
public:
    TarvoxError(const std::string& category, const std::string& message);
    ~TarvoxError() override;

    std::string category;
    std::string message;
};

//! Raised when a project cannot be loaded.
class TarvoxLoadProjectError : public TarvoxError {
public:
    using TarvoxError::TarvoxError;
    ~TarvoxLoadProjectError() override;
};

}  // namespace tarvox
