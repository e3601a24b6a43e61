// A property-list value: the small value type behind Info.plist files, the
// installations registry and plist string tables. Values are immutable and
// cheap to copy (containers are shared).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class PlistValue {
  public:
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue, std::less<>>;
    struct Data {
        std::string bytes;
        bool operator==(const Data&) const = default;
    };
    struct Date {
        double secondsSince2001 = 0;
        bool operator==(const Date&) const = default;
    };

    enum class Type { None, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

    PlistValue() = default;  // None: the absent value
    static PlistValue boolean(bool v);
    static PlistValue integer(int64_t v);
    static PlistValue real(double v);
    static PlistValue string(std::string v);
    static PlistValue data(std::string bytes);
    static PlistValue array(Array items);
    static PlistValue dictionary(Dictionary entries);

    Type type() const;
    bool isNone() const { return type() == Type::None; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isNumber() const { return type() == Type::Integer || type() == Type::Real; }

    // Typed views; null / nullopt when the value is of another type.
    const std::string* stringValue() const;
    const Array* arrayValue() const;
    const Dictionary* dictionaryValue() const;
    std::optional<int64_t> integerValue() const;  // Integer, or a Real truncated toward zero
    std::optional<double> realValue() const;      // Integer or Real
    std::optional<bool> booleanValue() const;
    const std::string* dataValue() const;

    // Dictionary access: null when this is not a dictionary or the key is absent.
    const PlistValue* get(std::string_view key) const;
    // The string under key, or nullopt when absent or not a string.
    std::optional<std::string> stringForKey(std::string_view key) const;

    // The truth value of a boolean setting: a boolean or a number (non-zero is
    // true), or a string that, after leading white space, an optional sign and
    // leading zeros, begins with Y, y, T, t or a digit 1 to 9. Anything else,
    // the absent value included, is false.
    bool truthValue() const;
    // The integer reading of a setting: a number, or a string read as a
    // decimal integer (leading white space and sign allowed).
    std::optional<int64_t> integerReading() const;

    // Human-readable text, as the %@ placeholder prints it.
    std::string description() const;

    // Parsing (XML or binary property lists). nullopt on damaged input, with
    // the reason in *error when given.
    static std::optional<PlistValue> parse(std::string_view bytes, std::string* error = nullptr);
    static std::optional<PlistValue> readFile(const std::string& path, std::string* error = nullptr);

    // Serialisation, mainly for tests and tools that write bundles.
    std::string toXml() const;
    std::string toBinary() const;
    bool writeXmlFile(const std::string& path) const;
    bool writeBinaryFile(const std::string& path) const;

    bool operator==(const PlistValue& other) const;

  private:
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date,
                                 std::shared_ptr<const Array>, std::shared_ptr<const Dictionary>>;
    explicit PlistValue(Storage s) : value_(std::move(s)) {}
    Storage value_;
};

}  // namespace platform
