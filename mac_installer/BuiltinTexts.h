// The launcher's built-in English texts: what the window and the alerts say
// when the application's tables lack a key, and what `vtl-bundle create`
// writes into a new bundle's English table. One table, so that the two never
// say different things.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace texts {

enum class TextUse { Window, Alert };

struct BuiltinText {
    std::string_view key;
    TextUse use;
    std::string_view text;
    std::string_view withoutValues;  // for a text shown without its first value; empty: the text itself
};

std::span<const BuiltinText> builtinTexts();
const BuiltinText* findBuiltinText(std::string_view key);

// What a bundle holds, which decides the window's texts `create` writes.
enum class ProgramKind { application, installer };

// The text of `key` for a program of `kind`: an application's window says
// "Starting <name>…" where an installer's says "Preparing <name>…". The
// built-in texts themselves are the installer's.
std::optional<std::string_view> textFor(std::string_view key, ProgramKind kind, bool withValues = true);

}  // namespace texts
