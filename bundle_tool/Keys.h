// The Info.plist keys and catalogue keys the launcher reads: the one list that
// `vtl-bundle check` judges a bundle by and docs/INFO-PLIST.md documents.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mac_installer/BuiltinTexts.h"

namespace bundle {

enum class KeyType {
    String,
    Boolean,          // read by its truth value
    Integer,          // a number, or text that reads as an integer
    Version,          // a version string
    Url,              // a complete URL
    Digest,           // 64 hexadecimal digits
    Path,             // a file or directory path
    PathList,         // ":"-separated paths
    StringArray,      // array of strings
    VersionSpecific,  // array: pattern, option array, ...
    Dictionary,
};

// Where a key lives: the top level or the JavaVM dictionary.
inline constexpr std::string_view kTopLevel = "";
inline constexpr std::string_view kJavaVM = "JavaVM";

struct KeyInfo {
    std::string_view dictionary;  // kTopLevel or kJavaVM
    std::string_view name;
    KeyType type;
    bool readByLauncher;  // false: written by vtl-bundle for the author's records only
};

std::span<const KeyInfo> knownKeys();
const KeyInfo* findKey(std::string_view dictionary, std::string_view name);

// The type as the reference's tables spell it ("string", "path list", ...).
std::string_view typeName(KeyType type);

// The known key nearest to a misspelt one: same dictionary first, then the
// other one (reported as "JavaVM.Key" or "Key"); nothing when none is close.
std::optional<std::string> nearestKey(std::string_view dictionary, std::string_view name);

// A finding's name for a key: "Key" at the top level, "JavaVM.Key" inside.
std::string qualifiedKey(std::string_view dictionary, std::string_view name);

// Catalogue and window texts the launcher shows: its built-in texts, which
// `create` writes.
using TextUse = texts::TextUse;
using CatalogueKey = texts::BuiltinText;
std::span<const CatalogueKey> catalogueKeys();

}  // namespace bundle
