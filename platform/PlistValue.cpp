#include "platform/PlistValue.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/BinaryPlistCheck.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"
#include "platform/XmlPlistCheck.h"

namespace platform {

namespace {

// Owns a libplist node tree.
struct Node {
    // parse hands the address of this member to libplist, so whatever tree is stored here is freed
    // on every return path.
    plist_t p = nullptr;
    explicit Node(plist_t n = nullptr) : p(n) {}
    ~Node() {
        if (p) plist_free(p);
    }
    // A copy would make two owners free the same tree.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// libplist's tree as a value. The checks before libplist keep the tree
// within the nesting bound and its strings free of NULs; a tree that still
// breaks either rule is damage, not a value with parts missing.
class Conversion {
  public:
    // The first damage found. It is not reset, so a Conversion serves one tree, and once it is set
    // the returned value is incomplete and must be dropped.
    std::optional<std::string> damage;

    // depth counts the containers around the node, 0 for the root. A container at depth
    // kMaxPlistNesting - 1 is still accepted and one at kMaxPlistNesting is damage, while a scalar
    // at that depth passes. fromNode and value call each other, so this test also bounds the
    // recursion.
    PlistValue fromNode(plist_t node, size_t depth) {
        if (!node || damage) return {};
        const plist_type type = plist_get_node_type(node);
        if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth >= kMaxPlistNesting) {
            damage = "property list nested deeper than " + std::to_string(kMaxPlistNesting) + " levels";
            return {};
        }
        return value(node, type, depth);
    }

  private:
    PlistValue value(plist_t node, plist_type type, size_t depth) {
        switch (type) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue::boolean(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // libplist keeps integers as 64-bit patterns; negative values come back two's-complement.
            return PlistValue::integer(static_cast<int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlistValue::real(d);
        }
        case PLIST_STRING: {
            // With its length: libplist asserts when a string holds a NUL.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            std::string v(s ? s : "", s ? length : 0);
            if (v.find('\0') != std::string::npos) {
                damage = "property list with a NUL character in a string";
                return {};
            }
            return PlistValue::string(std::move(v));
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            // The bytes are copied with their length, since data may hold NULs, before the buffer
            // libplist allocated is freed.
            std::string v(d ? d : "", d ? len : 0);
            std::free(d);
            return PlistValue::data(std::move(v));
        }
        case PLIST_ARRAY: {
            PlistValue::Array items;
            uint32_t n = plist_array_get_size(node);
            items.reserve(n);
            // After damage the loop still runs to its end, but fromNode then returns at once for
            // the remaining items.
            for (uint32_t i = 0; i < n; ++i) items.push_back(fromNode(plist_array_get_item(node, i), depth + 1));
            return PlistValue::array(std::move(items));
        }
        case PLIST_DICT: {
            PlistValue::Dictionary entries;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                // A null value marks the end of the iteration. The key is freed here too, which
                // does nothing when it is null.
                if (!val) {
                    std::free(key);
                    break;
                }
                // The key is copied into the map, so libplist's own string can be freed right
                // after. Should a key come twice, the later value replaces the earlier.
                entries.insert_or_assign(key ? std::string(key) : std::string(), fromNode(val, depth + 1));
                std::free(key);
            }
            std::free(it);
            return PlistValue::dictionary(std::move(entries));
        }
        default: return {};
        }
    }
};

// Builds a tree the caller must free. Containers take over the nodes added to them, so freeing the
// root frees everything. None has no node form and gives null, and a container leaves such an item
// out: an array of 1, None and 2 is written with two items. The optionals and pointers are
// dereferenced untested because the case has already fixed the type.
plist_t toNode(const PlistValue& v) {
    switch (v.type()) {
    case PlistValue::Type::Boolean: return plist_new_bool(*v.booleanValue());
    case PlistValue::Type::Integer: return plist_new_uint(static_cast<uint64_t>(*v.integerValue()));
    case PlistValue::Type::Real: return plist_new_real(*v.realValue());
    case PlistValue::Type::String: return plist_new_string(v.stringValue()->c_str());
    case PlistValue::Type::Data: {
        const std::string* bytes = v.dataValue();
        return plist_new_data(bytes->data(), bytes->size());
    }
    case PlistValue::Type::Array: {
        plist_t a = plist_new_array();
        for (const auto& item : *v.arrayValue())
            if (plist_t n = toNode(item)) plist_array_append_item(a, n);
        return a;
    }
    case PlistValue::Type::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, item] : *v.dictionaryValue())
            if (plist_t n = toNode(item)) plist_dict_set_item(d, key.c_str(), n);
        return d;
    }
    default: return nullptr;
    }
}

bool writeFile(const std::string& path, const std::string& bytes) {
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return out && writeAll(out.get(), bytes) && ::close(out.release()) == 0;
}

}  // namespace

// The parameter's exact type picks the variant alternative, so boolean(true) and integer(1) stay
// values of different types.
PlistValue PlistValue::boolean(bool v) { return PlistValue(Storage(v)); }
PlistValue PlistValue::integer(int64_t v) { return PlistValue(Storage(v)); }
PlistValue PlistValue::real(double v) { return PlistValue(Storage(v)); }
PlistValue PlistValue::string(std::string v) { return PlistValue(Storage(std::move(v))); }
// The Data wrapper keeps raw bytes apart from text, since both are held in a std::string.
PlistValue PlistValue::data(std::string bytes) { return PlistValue(Storage(Data{std::move(bytes)})); }
PlistValue PlistValue::array(Array items) {
    // The items move into a shared constant vector. Copying the value later copies only the
    // pointer, which is sound because nobody can change the vector.
    return PlistValue(Storage(std::make_shared<const Array>(std::move(items))));
}
PlistValue PlistValue::dictionary(Dictionary entries) {
    return PlistValue(Storage(std::make_shared<const Dictionary>(std::move(entries))));
}

PlistValue::Type PlistValue::type() const {
    // The numbers are positions in Storage, so adding or reordering an alternative there means
    // changing them here. Position 0, the empty state, falls to the default.
    switch (value_.index()) {
    case 1: return Type::Boolean;
    case 2: return Type::Integer;
    case 3: return Type::Real;
    case 4: return Type::String;
    case 5: return Type::Data;
    case 6: return Type::Date;
    case 7: return Type::Array;
    case 8: return Type::Dictionary;
    default: return Type::None;
    }
}

const std::string* PlistValue::stringValue() const { return std::get_if<std::string>(&value_); }

// The pointer stays valid as long as this value, or a copy sharing the same array, is alive and
// not reassigned.
const PlistValue::Array* PlistValue::arrayValue() const {
    auto* a = std::get_if<std::shared_ptr<const Array>>(&value_);
    return a ? a->get() : nullptr;
}

const PlistValue::Dictionary* PlistValue::dictionaryValue() const {
    auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&value_);
    return d ? d->get() : nullptr;
}

// A Real is cut toward zero and held within range: -2.7 gives -2 and 1e19 gives the largest
// int64_t. NaN gives 0. These cases come before the cast because converting NaN or an out-of-range
// double to an integer is undefined behaviour.
std::optional<int64_t> PlistValue::integerValue() const {
    if (auto* i = std::get_if<int64_t>(&value_)) return *i;
    if (auto* d = std::get_if<double>(&value_)) {
        if (std::isnan(*d)) return 0;
        // The constant is 2^63 as a double, one more than the largest int64_t, which a double
        // cannot hold exactly. Hence the test is >= and not >.
        if (*d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
        if (*d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> PlistValue::realValue() const {
    if (auto* d = std::get_if<double>(&value_)) return *d;
    // Integers beyond 2^53 in size may lose their lowest digits here.
    if (auto* i = std::get_if<int64_t>(&value_)) return static_cast<double>(*i);
    return std::nullopt;
}

const std::string* PlistValue::dataValue() const {
    auto* d = std::get_if<Data>(&value_);
    return d ? &d->bytes : nullptr;
}

std::optional<bool> PlistValue::booleanValue() const {
    if (auto* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

const PlistValue* PlistValue::get(std::string_view key) const {
    const Dictionary* d = dictionaryValue();
    if (!d) return nullptr;
    // The map's std::less<> comparator lets find take the string_view without building a
    // std::string.
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

std::optional<std::string> PlistValue::stringForKey(std::string_view key) const {
    const PlistValue* v = get(key);
    if (!v || !v->isString()) return std::nullopt;
    return *v->stringValue();
}

// Traced on strings: " +007" loses its space, sign and zeros and stops at 7, so it is true; "000"
// runs out of characters and is false; "-0.5" stops at the point and is false.
bool PlistValue::truthValue() const {
    if (auto* b = std::get_if<bool>(&value_)) return *b;
    if (auto* i = std::get_if<int64_t>(&value_)) return *i != 0;
    if (auto* d = std::get_if<double>(&value_)) return *d != 0.0;
    if (auto* s = std::get_if<std::string>(&value_)) {
        // strchr also finds the terminating NUL of its list, so the extra test of the character
        // keeps a NUL inside the string from being skipped as white space.
        size_t i = 0;
        while (i < s->size() && std::strchr(" \t\n\r\v\f", (*s)[i]) && (*s)[i]) ++i;
        if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
        while (i < s->size() && (*s)[i] == '0') ++i;
        if (i >= s->size()) return false;
        char c = (*s)[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

// Reads digits up to the first other character, so "  -42abc" gives -42, while "abc", "+" and the
// empty string give nullopt. A boolean is not a number here and gives nullopt as well.
std::optional<int64_t> PlistValue::integerReading() const {
    if (isNumber()) return integerValue();
    if (auto* s = std::get_if<std::string>(&value_)) {
        size_t i = 0;
        while (i < s->size() && std::strchr(" \t\n\r\v\f", (*s)[i]) && (*s)[i]) ++i;
        bool negative = false;
        if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) negative = (*s)[i++] == '-';
        if (i >= s->size() || (*s)[i] < '0' || (*s)[i] > '9') return std::nullopt;
        int64_t value = 0;
        for (; i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9'; ++i) {
            int digit = (*s)[i] - '0';
            // Tests before multiplying, so the sum cannot overflow. With value at
            // 922337203685477580, a next digit of 7 still fits exactly, while 8 stops the loop at
            // the maximum.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
                value = std::numeric_limits<int64_t>::max();
                break;
            }
            value = value * 10 + digit;
        }
        // value is never negative at this point, so negating it cannot overflow.
        return negative ? -value : value;
    }
    return std::nullopt;
}

std::string PlistValue::description() const {
    switch (type()) {
    case Type::None: return "(null)";
    case Type::Boolean: return *booleanValue() ? "1" : "0";
    case Type::Integer: return std::to_string(*integerValue());
    case Type::Real: {
        char buf[64];
        // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1 and 1.0 as 1.
        std::snprintf(buf, sizeof buf, "%.15g", *realValue());
        return buf;
    }
    case Type::String: return *stringValue();
    case Type::Data: return "<" + std::to_string(std::get<Data>(value_).bytes.size()) + " bytes>";
    case Type::Date: return "<date>";
    case Type::Array: {
        std::string out = "(";
        bool first = true;
        for (const auto& item : *arrayValue()) {
            if (!first) out += ", ";
            first = false;
            out += item.description();
        }
        return out + ")";
    }
    // Entries come out in key order because the dictionary is a sorted map, for example {a = 1; b
    // = (2, 3)}.
    case Type::Dictionary: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : *dictionaryValue()) {
            if (!first) out += "; ";
            first = false;
            out += key + " = " + item.description();
        }
        return out + "}";
    }
    }
    return {};
}

std::optional<PlistValue> PlistValue::parse(std::string_view bytes, std::string* error) {
    // libplist takes a 32-bit length, so a larger size would be cut by the cast below. An empty
    // input gets its own message.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        if (error) *error = bytes.empty() ? "empty property list" : "property list too large";
        return std::nullopt;
    }
    // libplist reads anything that is not a binary list as XML.
    if (auto damage = bytes.substr(0, 8) == "bplist00" ? binaryPlistDamage(bytes) : xmlPlistDamage(bytes)) {
        if (error) *error = *damage;
        return std::nullopt;
    }
    Node root;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root.p);
    // A root left null is what tells that libplist could not read the bytes.
    if (!root.p) {
        if (error) *error = "damaged property list";
        return std::nullopt;
    }
    Conversion conversion;
    PlistValue value = conversion.fromNode(root.p, 0);
    // Damage can be found deep inside the tree after other parts were converted, so this test must
    // come before value is returned.
    if (conversion.damage) {
        if (error) *error = *conversion.damage;
        return std::nullopt;
    }
    return value;
}

// An unreadable file and damaged content both give nullopt; only the error text tells them apart.
std::optional<PlistValue> PlistValue::readFile(const std::string& path, std::string* error) {
    auto bytes = FileManager().contentsAtPath(path);
    if (!bytes) {
        if (error) *error = "cannot read " + path;
        return std::nullopt;
    }
    return parse(*bytes, error);
}

// The absent value has no node and gives an empty string.
std::string PlistValue::toXml() const {
    Node root(toNode(*this));
    if (!root.p) return {};
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.p, &xml, &len);
    std::string out(xml ? xml : "", xml ? len : 0);
    // The buffer belongs to libplist and goes back through its own free function, after the copy
    // into out.
    if (xml) plist_to_xml_free(xml);
    return out;
}

std::string PlistValue::toBinary() const {
    Node root(toNode(*this));
    if (!root.p) return {};
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root.p, &bin, &len);
    std::string out(bin ? bin : "", bin ? len : 0);
    if (bin) plist_to_bin_free(bin);
    return out;
}

bool PlistValue::writeXmlFile(const std::string& path) const { return writeFile(path, toXml()); }
bool PlistValue::writeBinaryFile(const std::string& path) const { return writeFile(path, toBinary()); }

// Containers are compared by content, item by item through this same operator. Comparing the
// variants would compare the shared pointers, and two equal arrays built separately would differ.
// Values of different types are unequal, so integer 1 is not equal to real 1.0.
bool PlistValue::operator==(const PlistValue& other) const {
    if (type() != other.type()) return false;
    switch (type()) {
    case Type::Array: return *arrayValue() == *other.arrayValue();
    case Type::Dictionary: return *dictionaryValue() == *other.dictionaryValue();
    default: return value_ == other.value_;
    }
}

// Here rather than with the formatter, so that a program that formats no
// property list (the single file's starter) does not link this reader.
FormatArg::FormatArg(const PlistValue& v) {
    // The absent value is passed on as Null rather than as the text of its description.
    if (v.isNone()) value_ = Null{};
    else value_ = v.description();
}

}  // namespace platform
