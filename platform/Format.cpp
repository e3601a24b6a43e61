/*
 * Turns a printf-style format and a list of typed values into text. FormatArg reduces each
 * argument to one of a few kinds; formatv copies plain text, parses each directive into a Spec,
 * picks its value and passes both to render. There the conversion letter decides: text goes
 * through objectText and pad, while a number is converted to the type the letter needs and printed
 * by snprintf through cspec and printfOne. The specifier given to snprintf is rebuilt to match the
 * converted value, so length modifiers in the format have no effect.
 */
#include "platform/Format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/ScreenText.h"

namespace platform {

FormatArg::FormatArg(const char* s) {
    // A null pointer must not reach the std::string constructor; stored as Null it prints as
    // "(null)".
    if (s) value_ = std::string(s);
    else value_ = Null{};
}

FormatArg::FormatArg(const std::optional<std::string>& s) {
    if (s) value_ = *s;
    else value_ = Null{};
}

FormatArg::FormatArg(const std::vector<std::string>& list) : value_(describeList(list)) {}

std::string describeList(const std::vector<std::string>& list) {
    std::string out = "(";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += list[i];
    }
    out += ")";
    return out;
}

namespace {

constexpr int kMaxWidth = 4096;  // keeps a hostile width from allocating without bound

// A width or precision of -1 means not given. Zero is a real precision: "%.0f" prints no decimals,
// while "%f" prints six.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conversion = 0;
};

std::string numberText(const FormatArg::Value& v) {
    char buf[64];
    if (auto* i = std::get_if<int64_t>(&v)) {
        std::snprintf(buf, sizeof buf, "%" PRId64, *i);
    } else if (auto* u = std::get_if<uint64_t>(&v)) {
        std::snprintf(buf, sizeof buf, "%" PRIu64, *u);
    } else if (auto* d = std::get_if<double>(&v)) {
        // Fifteen significant digits keep 0.1 from showing its binary rounding error, and 2.0
        // prints as "2".
        std::snprintf(buf, sizeof buf, "%.15g", *d);
    } else if (auto* p = std::get_if<const void*>(&v)) {
        std::snprintf(buf, sizeof buf, "%p", *p);
    } else {
        return {};
    }
    return buf;
}

std::string objectText(const FormatArg::Value& v) {
    if (std::holds_alternative<FormatArg::Null>(v)) return "(null)";
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return numberText(v);
}

// Precision and width of a text count characters, not bytes: a cut never
// falls inside a UTF-8 sequence.
std::string pad(std::string text, const Spec& spec) {
    // The precision is turned into the byte length of that many characters, which is what resize
    // needs.
    if (spec.precision >= 0) text.resize(firstCharacters(text, static_cast<size_t>(spec.precision)).size());
    const size_t characters = characterCount(text);
    if (spec.width > 0 && characters < static_cast<size_t>(spec.width)) {
        std::string fill(spec.width - characters, ' ');
        // Width 5 and the text "ab" give three spaces in front, or behind it under the '-' flag.
        text = spec.flags.find('-') != std::string::npos ? text + fill : fill + text;
    }
    return text;
}

// Builds the specifier for snprintf: flag '-', width 8, precision 2 and conversion 'f' give
// "%-8.2f". The apostrophe flag, which formatv accepts, is dropped here. The length must match the
// type of the value given to printfOne.
std::string cspec(const Spec& spec, const char* length, char conversion) {
    std::string f = "%";
    for (char c : spec.flags)
        if (std::strchr("-+ #0", c)) f += c;
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
    f += length;
    f += conversion;
    return f;
}

template <class T>
std::string printfOne(const std::string& f, T value) {
    // The first call measures and the second writes. The buffer has one byte more for the
    // terminating NUL, which the last resize cuts off.
    int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), f.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Returns false for text and null, leaving out unset; render then prints the value as text
// instead.
bool asSigned(const FormatArg::Value& v, int64_t& out) {
    if (auto* i = std::get_if<int64_t>(&v)) {
        out = *i;
        return true;
    }
    if (auto* u = std::get_if<uint64_t>(&v)) {
        out = static_cast<int64_t>(*u);
        return true;
    }
    if (auto* d = std::get_if<double>(&v)) {
        // Casting NaN or an out-of-range double to an integer is undefined. NaN becomes 0, and
        // values from 9.2e18 outwards are clamped, slightly inside the real limit of about
        // 9.22e18.
        out = (*d != *d) ? 0 : (*d >= 9.2e18 ? INT64_MAX : (*d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(*d)));
        return true;
    }
    if (auto* p = std::get_if<const void*>(&v)) {
        out = static_cast<int64_t>(reinterpret_cast<uintptr_t>(*p));
        return true;
    }
    return false;
}

std::string render(const Spec& spec, const FormatArg::Value& v) {
    switch (spec.conversion) {
    case '@':
    case 's':
    case 'S': return pad(objectText(v), spec);
    case 'd':
    case 'i':
    case 'D': {
        int64_t i;
        if (!asSigned(v, i)) return pad(objectText(v), spec);
        return printfOne(cspec(spec, "ll", 'd'), static_cast<long long>(i));
    }
    case 'u':
    case 'U':
    case 'x':
    case 'X':
    case 'o':
    case 'O': {
        int64_t i;
        if (!asSigned(v, i)) return pad(objectText(v), spec);
        char c = spec.conversion == 'U' ? 'u' : spec.conversion == 'O' ? 'o' : spec.conversion;
        // The cast back restores the bits that asSigned kept: the largest uint64_t passes through
        // as -1 and prints as 18446744073709551615 under %u.
        return printfOne(cspec(spec, "ll", c), static_cast<unsigned long long>(i));
    }
    case 'c':
    case 'C': {
        int64_t i;
        if (!asSigned(v, i)) return pad(objectText(v), spec);
        // Keeps the low byte alone: 321 is 256 + 65 and prints as "A".
        return printfOne(cspec(spec, "", 'c'), static_cast<int>(static_cast<unsigned char>(i)));
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        double d;
        if (auto* dp = std::get_if<double>(&v)) d = *dp;
        else if (auto* ip = std::get_if<int64_t>(&v)) d = static_cast<double>(*ip);
        else if (auto* up = std::get_if<uint64_t>(&v)) d = static_cast<double>(*up);
        else return pad(objectText(v), spec);
        return printfOne(cspec(spec, "", spec.conversion), d);
    }
    case 'p': {
        const void* p = nullptr;
        if (auto* pp = std::get_if<const void*>(&v)) p = *pp;
        // An integer given for %p is shown as the address it holds; nothing is read through it.
        else if (int64_t i; asSigned(v, i))
            p = reinterpret_cast<const void*>(static_cast<uintptr_t>(i));  // NOLINT(performance-no-int-to-ptr)
        else return pad(objectText(v), spec);
        return printfOne(cspec(spec, "", 'p'), p);
    }
    default: return {};
    }
}

// strchr also finds the terminating NUL, which is never part of a directive.
bool oneOf(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Without a digit at i, both i and out stay untouched. Further digits of a long number are
// consumed but no longer counted, so the value stays below 10000000 and fits an int.
bool parseNumber(std::string_view f, size_t& i, int& out) {
    if (i >= f.size() || f[i] < '0' || f[i] > '9') return false;
    long value = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        if (value < 1000000) value = value * 10 + (f[i] - '0');
        ++i;
    }
    out = static_cast<int>(value);
    return true;
}

}  // namespace

std::string formatv(std::string_view f, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(f.size() + 32);
    size_t next = 0;  // the next sequential value
    auto take = [&](int position, const FormatArg::Value*& v) {
        // Positions count from 1 and do not advance next: "%2$@ %@" prints the second value, then
        // the first.
        size_t index = position > 0 ? static_cast<size_t>(position - 1) : next++;
        v = index < args.size() ? &args[index].value() : nullptr;
    };
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            size_t j = f.find('%', i);
            if (j == std::string_view::npos) j = f.size();
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec spec;
        int position = 0;
        // positional: digits followed by '$'
        {
            // Reads ahead on a copy of the index. In "%12d" no '$' follows the digits, so i stays
            // put and 12 is read again below as the width.
            size_t k = i;
            int n = 0;
            if (parseNumber(f, k, n) && k < f.size() && f[k] == '$' && n > 0) {
                position = n;
                i = k + 1;
            }
        }
        while (i < f.size() && oneOf("-+ #0'", f[i])) spec.flags += f[i++];
        if (i < f.size() && f[i] == '*') {
            ++i;
            const FormatArg::Value* v;
            // A '*' uses up the next sequential value before the directive takes its own: "%*d"
            // with 5 and 42 prints 42 in five columns.
            take(0, v);
            int64_t w;
            if (v && asSigned(*v, w)) {
                // As in printf, a negative width means left alignment: -8 becomes the '-' flag and
                // width 8.
                if (w < 0) {
                    spec.flags += '-';
                    w = -w;
                }
                spec.width = static_cast<int>(w > kMaxWidth ? kMaxWidth : w);
            }
        } else {
            int w;
            if (parseNumber(f, i, w)) spec.width = w > kMaxWidth ? kMaxWidth : w;
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            // A '.' without digits after it means precision 0.
            spec.precision = 0;
            if (i < f.size() && f[i] == '*') {
                ++i;
                const FormatArg::Value* v;
                take(0, v);
                int64_t p;
                // A negative precision from '*' counts as not given.
                if (v && asSigned(*v, p)) spec.precision = p < 0 ? -1 : static_cast<int>(p > kMaxWidth ? kMaxWidth : p);
            } else {
                int p;
                if (parseNumber(f, i, p)) spec.precision = p > kMaxWidth ? kMaxWidth : p;
            }
        }
        while (i < f.size() && oneOf("hlqLzjt", f[i])) ++i;
        // The format ended inside a directive, so the unfinished piece is printed as written.
        if (i >= f.size()) {
            out.append(f.substr(start));
            break;
        }
        spec.conversion = f[i++];
        if (!oneOf("@sSdiDuUxXoOcCeEfFgGaAp", spec.conversion)) {
            // Not a directive this formatter knows: keep it as written.
            out.append(f.substr(start, i - start));
            continue;
        }
        const FormatArg::Value* v;
        take(position, v);
        if (!v) {
            // No value for it: print the directive itself rather than read past the values.
            out.append(f.substr(start, i - start));
            continue;
        }
        out += render(spec, *v);
    }
    return out;
}

}  // namespace platform
