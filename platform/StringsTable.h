// A localized string table: the text .strings form ("key" = "value"; with
// comments and escapes, UTF-8 or UTF-16 with BOM) or a plist dictionary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class StringsTable {
  public:
    // Parses either form; a damaged text file yields the entries read before
    // the damage, a damaged plist none (with an error line naming it).
    static StringsTable parse(std::string_view bytes, std::string_view name = "(text)");
    static std::optional<StringsTable> readFile(const std::string& path);

    const std::string* lookup(std::string_view key) const;
    size_t size() const { return entries_.size(); }

  private:
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace platform
