// Writes binary property lists object by object, so that tests can make the
// shapes no writer produces: deep chains, shared containers, references that
// point past the object table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class BinaryPlistMaker {
  public:
    using Ref = uint32_t;

    Ref string(const std::string& ascii) { return add(marker(0x5, ascii.size()) + ascii); }
    // A UTF-16 string of the given (ASCII) characters.
    Ref utf16(const std::string& ascii) {
        std::string units;
        for (char c : ascii) units += std::string{'\0', c};
        return add(marker(0x6, ascii.size()) + units);
    }
    Ref array(const std::vector<Ref>& items) { return add(marker(0xA, items.size()) + refs(items)); }
    Ref dictionary(const std::vector<Ref>& keys, const std::vector<Ref>& values) {
        return add(marker(0xD, keys.size()) + refs(keys) + refs(values));
    }
    // An object whose references are filled in later, for chains written top down.
    Ref reserve() { return add(std::string()); }
    void setArray(Ref at, const std::vector<Ref>& items) { objects_[at] = marker(0xA, items.size()) + refs(items); }
    Ref next() const { return static_cast<Ref>(objects_.size()); }

    std::string bytes(Ref root) const {
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            out += o;
        }
        const uint64_t table = out.size();
        for (uint64_t off : offsets) out += bigEndian(off, 8);
        out += std::string(6, '\0');
        out += '\x08';  // offset size
        out += '\x04';  // reference size
        out += bigEndian(objects_.size(), 8) + bigEndian(root, 8) + bigEndian(table, 8);
        return out;
    }

  private:
    Ref add(std::string encoded) {
        objects_.push_back(std::move(encoded));
        return static_cast<Ref>(objects_.size() - 1);
    }
    static std::string bigEndian(uint64_t v, int size) {
        std::string out;
        for (int i = size - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    }
    static std::string marker(unsigned type, size_t count) {
        if (count < 15) return std::string(1, static_cast<char>((type << 4) | count));
        return std::string(1, static_cast<char>((type << 4) | 0xF)) + '\x13' + bigEndian(count, 8);
    }
    static std::string refs(const std::vector<Ref>& items) {
        std::string out;
        for (Ref r : items) out += bigEndian(r, 4);
        return out;
    }
    std::vector<std::string> objects_;
};

// A dictionary {key: a chain of `depth` arrays, each holding the next}, the
// dictionary itself one level more.
inline std::string deepBinaryPlist(size_t depth, const std::string& key = "k") {
    BinaryPlistMaker m;
    const auto keyRef = m.string(key);
    const auto first = m.next();
    for (size_t i = 0; i < depth; ++i) m.reserve();
    for (size_t i = 0; i + 1 < depth; ++i) m.setArray(first + i, {first + static_cast<uint32_t>(i) + 1});
    if (depth) m.setArray(first + static_cast<uint32_t>(depth) - 1, {});
    const auto root = depth ? m.dictionary({keyRef}, {first}) : m.dictionary({}, {});
    return m.bytes(root);
}

// Lists that once ended the reading process (libplist's assertion on a NUL in
// a string, its recursion on a deep tree), each a dictionary under `key` so
// that it could otherwise pass as an Info.plist, a strings table or a
// preferences file; with a part of the reason the reader gives.
struct HostilePlist {
    const char* name;
    std::string bytes;
    const char* reason;
};
inline std::vector<HostilePlist> hostilePlists(const std::string& key = "k") {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>" + key + "</key>";
    const std::string tail = "</dict></plist>\n";
    auto repeated = [](const std::string& text, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += text;
        return out;
    };
    auto open = [&](size_t levels) { return repeated("<array>", levels); };
    auto nested = [&](size_t levels) { return head + open(levels) + repeated("</array>", levels) + tail; };
    BinaryPlistMaker ascii;
    const auto asciiRoot = ascii.dictionary({ascii.string(key)}, {ascii.string(std::string("a\0b", 3))});
    BinaryPlistMaker wide;
    const auto wideRoot = wide.dictionary({wide.utf16(std::string("k\0ey", 4))}, {wide.string("v")});
    return {
        {"XML, a NUL byte in a string", head + std::string("<string>a\0b</string>", 20) + tail, "NUL"},
        {"XML, a reference to character 0 in a key", head + "<string>v</string><key>&#x00;</key><true/>" + tail, "NUL"},
        {"XML, one level past the bound", nested(512), "nested deeper than 512"},
        {"XML, 200000 levels", nested(200000), "nested deeper than 512"},
        {"XML, a comment that never ends", head + "<!-- <array>" + tail, "never ends"},
        // libplist ends a tag at a '>' inside single quotes, and a processing
        // instruction only outside double quotes: what it nests there counts.
        {"XML, levels inside single quotes", head + "<array a='>" + open(200000) + "'></array>" + tail,
         "nested deeper than 512"},
        {"XML, levels after a quoted end of a processing instruction",
         head + repeated(open(400) + "<?x \"?>" + repeated("</array>", 400) + "\" ?>", 500) + tail,
         "nested deeper than 512"},
        {"binary, a NUL in an ASCII string", ascii.bytes(asciiRoot), "NUL"},
        {"binary, a NUL in a UTF-16 key", wide.bytes(wideRoot), "NUL"},
        {"binary, 100000 levels", deepBinaryPlist(100000, key), "nested deeper than 512"},
    };
}

}  // namespace testsupport
