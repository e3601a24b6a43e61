// Variable substitution and class-path resolution.
//
// The replacements apply in an order ($APP_PACKAGE, the four launcher tokens,
// then the environment's variables in the platform's order), and a value that
// one inserts is seen by the later ones only. Applied as one pass per token
// over the whole text, that costs a pass per environment variable and grows
// without end when variables name each other. Here each token has a rank (its
// place in that order) and the text is read once: a token is replaced by its
// value, expanded by the tokens that rank after it, and that expansion is
// computed once per token and kept. No text grows past kMaxConfigurationText,
// and all expansions of one configuration add no more than that in all.
#include <cstring>
#include <string_view>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_descriptor.h"
#include "mac_installer/global.h"
#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"

namespace {

constexpr std::string_view kAppPackage = "$APP_PACKAGE";
// Ranks 1 to 4, as written between "${" and "}".
constexpr std::string_view kLauncherTokens[] = {"launcher:sys.launcherDirectory", "launcher:sys.pathlistSeparator",
                                                "launcher:sys.tempDir", "launcher:sys.jvmHome"};
constexpr int kFirstEnvironmentRank = 5;
// The expansions kept: a value that doubles another needs them all, about as
// much again as the text they build.
constexpr size_t kMaxMemoBytes = 2 * kMaxConfigurationText;

// A text for a log line: long ones cut, since a value may hold megabytes.
std::string shortened(std::string_view text) {
    constexpr size_t kShown = 120;
    if (text.size() <= kShown) return std::string(text);
    return std::string(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

VariableExpander::VariableExpander(std::string bundlePath, std::string temporaryDirectory,
                                   const std::optional<std::string>& runtimeBundlePath,
                                   const EnvironmentList& environment)
    : environment_(environment) {
    fixedValues_.push_back(bundlePath);
    fixedValues_.push_back(std::move(bundlePath));
    fixedValues_.emplace_back(":");
    fixedValues_.push_back(std::move(temporaryDirectory));
    hasJvmHome_ = runtimeBundlePath.has_value();
    fixedValues_.push_back(hasJvmHome_ ? javaruntime::javaHome(*runtimeBundlePath) : std::string());
    // A name listed twice counts where it is first listed, as a lookup finds it.
    for (size_t i = 0; i < environment_.size(); ++i)
        environmentRanks_.emplace(environment_[i].first, kFirstEnvironmentRank + static_cast<int>(i));
    memo_.resize(kFirstEnvironmentRank + environment_.size());
}

std::string_view VariableExpander::valueOf(int rank) const {
    if (rank < kFirstEnvironmentRank) return fixedValues_[static_cast<size_t>(rank)];
    return environment_[static_cast<size_t>(rank - kFirstEnvironmentRank)].second;
}

std::optional<std::string> VariableExpander::environmentValue(std::string_view name) const {
    auto it = environmentRanks_.find(name);
    if (it == environmentRanks_.end()) return std::nullopt;
    return std::string(valueOf(it->second));
}

// The token at text[at] that ranks at minRank or later. nextClose caches the
// next "}" at or after at + 2, so that a text of many "${" without a "}" is
// still read once.
VariableExpander::Token VariableExpander::tokenAt(std::string_view text, size_t at, int minRank,
                                                  size_t& nextClose) const {
    if (minRank <= 0 && text.substr(at).starts_with(kAppPackage)) return {kAppPackage.size(), 0};
    if (at + 1 >= text.size() || text[at + 1] != '{') return {};
    if (nextClose == std::string_view::npos || nextClose < at + 2) {
        nextClose = text.find('}', at + 2);
        // None further on: text.size() stays past every later "${".
        if (nextClose == std::string_view::npos) nextClose = text.size();
    }
    if (nextClose >= text.size()) return {};
    std::string_view name = text.substr(at + 2, nextClose - at - 2);
    const size_t length = nextClose - at + 1;
    for (int i = 0; i < 4; ++i) {
        if (name != kLauncherTokens[i]) continue;
        const int rank = i + 1;
        if (rank < minRank || (rank == 4 && !hasJvmHome_)) return {};
        return {length, rank};
    }
    auto it = environmentRanks_.find(name);
    if (it == environmentRanks_.end() || it->second < minRank) return {};
    return {length, it->second};
}

std::string VariableExpander::expand(std::string_view input) {
    // Most texts hold no variable at all.
    if (boundReached_ || input.find('$') == std::string_view::npos) return std::string(input);
    // One text being read: the input (rank -1), or the value of a token whose
    // expansion is being computed, which only the tokens after it expand. A
    // frame waiting for a nested one stays at its token and reads it again.
    struct Frame {
        std::string_view text;
        int rank = -1;
        size_t at = 0;
        size_t nextClose = std::string_view::npos;
        std::string out;

        Frame(std::string_view t, int r) : text(t), rank(r) {}
    };
    std::vector<Frame> frames;
    frames.emplace_back(input, -1);
    bool stopped = boundReached_;
    // From here on nothing is replaced: the input keeps the rest as written,
    // the token under way included, and no half-expanded value is kept.
    auto stop = [&] {
        if (!boundReached_ && logErrors_)
            logAlwaysAs("replaceVariables",
                        "expanding %@ would pass 16 MiB; the variables of this launch from here on stay as written",
                        shortened(input));
        boundReached_ = stopped = true;
        frames.erase(frames.begin() + 1, frames.end());
    };

    for (;;) {
        Frame& frame = frames.back();
        if (frame.at >= frame.text.size()) {
            if (frames.size() == 1) break;
            if (memoBytes_ + frame.out.size() > kMaxMemoBytes) {
                stop();
                continue;
            }
            memoBytes_ += frame.out.size();
            memo_[static_cast<size_t>(frame.rank)] = std::move(frame.out);
            frames.pop_back();
            continue;
        }
        const char* base = frame.text.data();
        const void* dollar = stopped ? nullptr : std::memchr(base + frame.at, '$', frame.text.size() - frame.at);
        if (!dollar) {
            frame.out.append(frame.text.substr(frame.at));
            frame.at = frame.text.size();
            continue;
        }
        const size_t d = static_cast<size_t>(static_cast<const char*>(dollar) - base);
        frame.out.append(frame.text.substr(frame.at, d - frame.at));
        frame.at = d;
        const Token token = tokenAt(frame.text, d, frame.rank + 1, frame.nextClose);
        if (token.rank < 0) {
            frame.out.push_back('$');
            ++frame.at;
            continue;
        }
        const std::optional<std::string>& known = memo_[static_cast<size_t>(token.rank)];
        if (!known) {
            frames.emplace_back(valueOf(token.rank), token.rank);
            continue;
        }
        // The bounds: this text, and what the expansions of the configuration add.
        const size_t consumed = d + token.length;
        const size_t size = frame.out.size() + known->size();
        const size_t added = frames.size() == 1 && size > consumed ? size - consumed : 0;
        if (size > kMaxConfigurationText || growth_ + added > kMaxConfigurationText) {
            stop();
            continue;
        }
        frame.out.append(*known);
        frame.at = consumed;
    }
    std::string result = std::move(frames.front().out);
    if (result.size() > input.size()) growth_ += result.size() - input.size();
    return result;
}

std::optional<std::string> VariableExpander::resolveArtifactPath(const std::optional<std::string>& path,
                                                                 const std::string& directory) const {
    if (!path) return std::nullopt;
    std::optional<std::string> result;
    auto append = [&](std::string_view piece) {
        if (!result) result = std::string(piece);
        else result->append(":").append(piece);
    };
    platform::FileManager fileManager;
    const std::string& list = *path;
    for (size_t start = 0;;) {
        size_t colon = list.find(':', start);
        std::string_view entry =
            std::string_view(list).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!entry.empty() && entry[0] == '$') {
            if (auto v = environmentValue(entry.substr(1))) append(*v);
        } else if (entry.ends_with("/*")) {
            std::string listed(entry.substr(0, entry.size() - 1));
            _DLogAs("resolveArtifactPath", "scanning directory %@", listed);
            // Written relative: listed from the working directory, and given as written.
            std::string where = platform::isAbsolutePath(listed) || directory.empty()
                                    ? listed
                                    : platform::stringByAppendingPathComponent(directory, listed) + "/";
            if (auto names = fileManager.contentsOfDirectoryAtPath(where)) {
                for (const auto& name : *names)
                    if (name.ends_with(".zip") || name.ends_with(".jar")) append(listed + name);
            }
        } else {
            append(entry);
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return result;
}

EnvironmentList processEnvironment() {
    EnvironmentList list;
    for (const auto& name : platform::environmentNames())
        if (auto value = platform::environmentVariable(name)) list.emplace_back(name, std::move(*value));
    return list;
}

std::optional<std::string> Launcher::replaceVariables(const std::optional<std::string>& value) const {
    if (!value) return std::nullopt;
    _DLog("replacing %@", *value);
    const EnvironmentList environment = processEnvironment();
    VariableExpander expander(application().bundlePath(), platform::temporaryDirectory(), javaBundlePath, environment);
    std::string text = expander.expand(*value);
    _DLog("returning %@", text);
    return text;
}

std::optional<std::string> Launcher::resolveArtifactPath(const std::optional<std::string>& path) const {
    const EnvironmentList environment = processEnvironment();
    VariableExpander expander(application().bundlePath(), platform::temporaryDirectory(), javaBundlePath, environment);
    return expander.resolveArtifactPath(path, std::string());
}
