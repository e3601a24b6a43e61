// The platform's printf-style formatter with the object placeholder %@ and
// positional forms (%1$@, %2$d). It never reads past the values it is given:
// a directive without a value prints as written, and a directive whose value
// is of another kind prints that value harmlessly instead of crashing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/PlistValue.h"

namespace platform {

class FormatArg {
  public:
    struct Null {};
    using Value = std::variant<Null, std::string, int64_t, uint64_t, double, const void*>;

    FormatArg() : value_(Null{}) {}
    FormatArg(std::nullptr_t) : value_(Null{}) {}
    FormatArg(const char* s);
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
    FormatArg(const std::string& s) : value_(s) {}
    FormatArg(std::string_view s) : value_(std::string(s)) {}
    FormatArg(const std::optional<std::string>& s);
    FormatArg(const std::vector<std::string>& list);
    FormatArg(const PlistValue& v);
    FormatArg(bool v) : value_(int64_t(v)) {}
    FormatArg(char v) : value_(int64_t(v)) {}
    FormatArg(int v) : value_(int64_t(v)) {}
    FormatArg(long v) : value_(int64_t(v)) {}
    FormatArg(long long v) : value_(int64_t(v)) {}
    FormatArg(unsigned v) : value_(uint64_t(v)) {}
    FormatArg(unsigned long v) : value_(uint64_t(v)) {}
    FormatArg(unsigned long long v) : value_(uint64_t(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(float v) : value_(double(v)) {}
    FormatArg(const void* p) : value_(p) {}
    template <class R, class... A>
    FormatArg(R (*fn)(A...)) : value_(reinterpret_cast<const void*>(fn)) {}

    const Value& value() const { return value_; }

  private:
    Value value_;
};

// The text of a list as %@ prints it: "(a, b, c)".
std::string describeList(const std::vector<std::string>& list);

std::string formatv(std::string_view format, std::span<const FormatArg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    return formatv(fmt, std::span<const FormatArg>(list, sizeof...(A)));
}

}  // namespace platform
