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

}  // namespace testsupport
