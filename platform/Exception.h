// Exceptions carry a name (what kind of failure) and a reason (the text shown
// to the user); the description is the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
  public:
    Exception(std::string name, std::string reason)
        : std::runtime_error(reason), name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const std::string& description() const { return reason_; }

  private:
    std::string name_;
    std::string reason_;
};

}  // namespace platform
