#include "platform/BinaryPlistCheck.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr size_t kHeaderSize = 8;  // "bplist00"
constexpr size_t kTrailerSize = 32;
// Beyond one value for every reference in the file, the tree libplist builds
// may hold this many more (shared containers are copied for each reference).
constexpr uint64_t kExpansionAllowance = uint64_t(1) << 20;

uint64_t readBigEndian(const unsigned char* p, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

struct Container {
    uint64_t refs = 0;   // file offset of its references
    uint64_t count = 0;  // references, keys and values of a dictionary both counted
};

// What is known of a container once its walk has begun.
struct Memo {
    bool done = false;
    uint32_t height = 0;  // containers on the longest path down, itself included
    uint64_t values = 0;  // values in the tree libplist would build from it (saturating)
};

struct Frame {
    uint64_t object;
    Container container;
    uint64_t next = 0;
    uint32_t height = 0;  // of its children so far
    uint64_t values = 1;
};

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

class Walk {
  public:
    explicit Walk(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    std::optional<std::string> run() {
        if (size_ < kHeaderSize + kTrailerSize) return "binary property list too short";
        const unsigned char* trailer = data_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objects_ = readBigEndian(trailer + 8, 8);
        const uint64_t root = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        const uint64_t dataEnd = size_ - kTrailerSize;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return "binary property list with an invalid trailer";
        if (objects_ == 0 || root >= objects_) return "binary property list without a root object";
        if (tableOffset_ < kHeaderSize || tableOffset_ >= dataEnd || objects_ > (dataEnd - tableOffset_) / offsetSize_)
            return "binary property list whose offset table lies outside the file";

        std::optional<std::string> damage;
        auto rootKind = containerAt(root, damage);
        if (damage) return damage;
        if (!rootKind) return std::nullopt;  // a lone value (its string checked by containerAt)
        std::vector<Frame> stack;
        uint64_t references = 0;
        memo_[root] = Memo{};
        stack.push_back(Frame{root, *rootKind});
        references = rootKind->count;
        uint64_t rootValues = 0;

        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.container.count) {
                Memo& m = memo_[frame.object];
                m = Memo{true, frame.height + 1, frame.values};
                stack.pop_back();
                if (stack.empty()) rootValues = m.values;
                else settle(stack.back(), m);
                continue;
            }
            const uint64_t child = readBigEndian(data_ + frame.container.refs + frame.next * refSize_, refSize_);
            ++frame.next;
            if (child >= objects_) return "binary property list with a reference outside its object table";
            auto found = memo_.find(child);
            if (found != memo_.end()) {
                if (!found->second.done) return "binary property list whose containers contain themselves";
                if (stack.size() + found->second.height > kMaxPlistNesting) return nestingDamage();
                settle(frame, found->second);
                continue;
            }
            auto kind = containerAt(child, damage);
            if (damage) return damage;
            if (!kind) {
                frame.values = saturatingAdd(frame.values, 1);
                continue;
            }
            if (stack.size() + 1 > kMaxPlistNesting) return nestingDamage();
            memo_[child] = Memo{};
            references = saturatingAdd(references, kind->count);
            stack.push_back(Frame{child, *kind});  // `frame` is not used after this
        }
        if (rootValues > saturatingAdd(references + 1, kExpansionAllowance))
            return "binary property list whose shared containers expand without bound";
        return std::nullopt;
    }

  private:
    static std::string nestingDamage() {
        return "binary property list nested deeper than " + std::to_string(kMaxPlistNesting) + " levels";
    }

    static void settle(Frame& parent, const Memo& child) {
        if (child.height > parent.height) parent.height = child.height;
        parent.values = saturatingAdd(parent.values, child.values);
    }

    // The count of the object at offset (its marker's low nibble, or the
    // integer object that follows it) and where its contents begin.
    std::optional<std::pair<uint64_t, uint64_t>> countAt(uint64_t offset) const {
        uint64_t count = data_[offset] & 0x0F;
        uint64_t at = offset + 1;
        if (count == 0x0F) {
            // The count follows as an integer object of 1, 2, 4 or 8 bytes.
            const unsigned char intMarker = at < tableOffset_ ? data_[at] : 0;
            const uint64_t width = uint64_t(1) << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || width > 8 || width > tableOffset_ - at - 1) return std::nullopt;
            count = readBigEndian(data_ + at + 1, width);
            at += 1 + width;
        }
        return std::make_pair(count, at);
    }

    // A string, key or value, holding a NUL character: libplist cuts it there
    // or trips its own assertions. Each string is read once; strings that
    // overlap (no writer makes them) could make the reads quadratic.
    std::optional<std::string> stringDamage(uint64_t offset, unsigned type) {
        if (!checkedStrings_.insert(offset).second) return std::nullopt;
        auto count = countAt(offset);
        const uint64_t unit = type == 0x6 ? 2 : 1;
        if (!count || count->first > (tableOffset_ - count->second) / unit)
            return "binary property list with a string larger than the file";
        const uint64_t length = count->first * unit;
        stringBytes_ += length;
        if (stringBytes_ > size_) return "binary property list whose strings overlap";
        const unsigned char* p = data_ + count->second;
        for (uint64_t i = 0; i < length; i += unit)
            if (p[i] == 0 && (unit == 1 || p[i + 1] == 0))
                return "binary property list with a NUL character in a string";
        return std::nullopt;
    }

    // The container at an object index, nullopt for any other kind of value;
    // damage when the object or its references lie outside the object data,
    // or when it is a string holding a NUL.
    std::optional<Container> containerAt(uint64_t object, std::optional<std::string>& damage) {
        const uint64_t offset = readBigEndian(data_ + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset < kHeaderSize || offset >= tableOffset_) {
            damage = "binary property list with an object outside the file";
            return std::nullopt;
        }
        const unsigned char marker = data_[offset];
        const unsigned type = marker >> 4;
        const bool dictionary = type == 0xD;
        if (type == 0x5 || type == 0x6) {
            damage = stringDamage(offset, type);
            return std::nullopt;
        }
        if (type != 0xA && type != 0xC && !dictionary) return std::nullopt;
        auto count = countAt(offset);
        if (!count) {
            damage = "binary property list with a damaged container size";
            return std::nullopt;
        }
        const uint64_t room = (tableOffset_ - count->second) / refSize_;
        if (count->first > room || (dictionary && count->first > room / 2)) {
            damage = "binary property list with a container larger than the file";
            return std::nullopt;
        }
        return Container{count->second, dictionary ? count->first * 2 : count->first};
    }

    const unsigned char* data_;
    size_t size_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    uint64_t objects_ = 0, tableOffset_ = 0;
    std::unordered_map<uint64_t, Memo> memo_;
    std::unordered_set<uint64_t> checkedStrings_;
    uint64_t stringBytes_ = 0;
};

}  // namespace

std::optional<std::string> binaryPlistDamage(std::string_view bytes) { return Walk(bytes).run(); }

}  // namespace platform
