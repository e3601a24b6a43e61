// The runtime candidate check (vendor prefix, pre-release rule, bounds), and
// the choice among the candidates of a search.
#include <algorithm>
#include <climits>
#include <set>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_versions.h"
#include "mac_installer/global.h"
#include "platform/RuntimeFiles.h"

namespace {

using platform::PlistValue;

// The check's lines name the operation the check is known by.
#define CHECK_SITE \
    LogSite { "checkJavaVersion", __LINE__ }
// A macro rather than a function, so that __LINE__ inside CHECK_SITE expands to the line of each
// log call.
#define checkLog(...) dlogAt(CHECK_SITE, __VA_ARGS__)

// A value read from a candidate's Info.plist: absent, a string, or of the
// wrong type (which rejects the candidate where the value is needed).
struct StringValue {
    // Empty both for an absent value and for one of the wrong type, so wrongType has to be tested
    // first.
    std::optional<std::string> value;
    bool wrongType = false;
};

// A null dictionary reads as an absent value, which lets the caller pass a missing JavaVM entry
// straight through.
StringValue stringIn(const PlistValue* dictionary, std::string_view key) {
    const PlistValue* v = dictionary ? dictionary->get(key) : nullptr;
    if (!v || v->isNone()) return {};
    if (!v->isString()) return {std::nullopt, true};
    return {*v->stringValue(), false};
}

// The first of the values (in the order given) that the pre-release test marks.
const std::optional<std::string>* preReleaseMark(const Launcher& launcher,
                                                 std::initializer_list<const std::optional<std::string>*> values) {
    // The result points at the caller's own optional, not at a copy, so it is valid only as long
    // as the values passed in.
    for (const std::optional<std::string>* v : values)
        if (launcher.isBetaVersion(*v)) return v;
    return nullptr;
}

// Values above INT32_MAX are clamped before the narrowing cast; otherwise an oversized version
// number could come out as a small or negative one.
int32_t integerValue32(const std::string& piece) {
    int64_t v = versions::integerValue(piece);
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

RuntimeVerdict Launcher::checkRuntime(const platform::Bundle* bundle, const RuntimeRequirements& r, bool plugin) const {
    // Every way out writes the closing line at its own site.
    RuntimeVerdict verdict;
    // Moves the verdict out, so it must be the last act on any path; the log line reads
    // versionText before the move.
    auto done = [&](LogSite site) {
        dlogAt(site, "check returned %s", verdict.versionText);
        return std::move(verdict);
    };
    auto refused = [&](LogSite site, std::string reason) {
        verdict.refusal = std::move(reason);
        return done(site);
    };
    // Dereferences the bundle for its path, so it may be called only after the null test below.
    auto wrongType = [&](LogSite site, const char* key, const char* expected) {
        dlogAt(site, "%s in %@ is not a %s", key, bundle->bundlePath(), expected);
        return refused(site, platform::format("unreadable (%s is not a %s)", key, expected));
    };
    if (!bundle) return refused(CHECK_SITE, "not-a-runtime (nothing opened)");
    const PlistValue& info = bundle->infoDictionary();
    checkLog("identifier1 %@", r.vmIdPrefix);

    // An empty prefix counts as no requirement, and a runtime without a CFBundleIdentifier passes.
    // An identifier shorter than the prefix is refused: "com.a" does not satisfy "com.a.b".
    if (r.vmIdPrefix && !r.vmIdPrefix->empty()) {
        StringValue identifier = stringIn(&info, "CFBundleIdentifier");
        if (identifier.wrongType) return wrongType(CHECK_SITE, "CFBundleIdentifier", "string");
        if (identifier.value) {
            checkLog("identifier %@ %@", identifier.value, r.vmIdPrefix);
            // Rejected at once, without the closing line.
            if (identifier.value->compare(0, r.vmIdPrefix->size(), *r.vmIdPrefix) != 0) {
                verdict.refusal =
                    platform::format("identifier (%@ does not begin with %@)", identifier.value, r.vmIdPrefix);
                return verdict;
            }
        }
    }

    // An absent JavaVM is no error yet: the version then reads as absent, and a plug-in can still
    // supply it below. Only a JavaVM of another type refuses here.
    const PlistValue* javaVM = info.get("JavaVM");
    if (javaVM && !javaVM->isNone() && !javaVM->isDictionary()) return wrongType(CHECK_SITE, "JavaVM", "dictionary");
    StringValue version = stringIn(javaVM, "JVMVersion");
    if (version.wrongType) return wrongType(CHECK_SITE, "JVMVersion", "string");
    // JVMVersion wins when present, even for a plug-in; CFBundleVersion is only the fallback, and
    // an ordinary runtime without JVMVersion is refused.
    if (!version.value && plugin) {
        version = stringIn(&info, "CFBundleVersion");
        if (version.wrongType) return wrongType(CHECK_SITE, "CFBundleVersion", "string");
    }
    // Both are read here, but a wrong type matters only inside the pre-release rule; when betas
    // are allowed it is ignored.
    StringValue evarVersion = stringIn(&info, "EvarVersion");
    StringValue infoString = stringIn(&info, "CFBundleGetInfoString");
    if (!version.value) return refused(CHECK_SITE, "not-a-runtime (no JVMVersion in its Info.plist)");
    const std::string& value = *version.value;

    if (!r.allowBeta) {
        if (evarVersion.wrongType) return wrongType(CHECK_SITE, "EvarVersion", "string");
        if (infoString.wrongType) return wrongType(CHECK_SITE, "CFBundleGetInfoString", "string");
        if (const std::optional<std::string>* marked =
                preReleaseMark(*this, {&version.value, &evarVersion.value, &infoString.value})) {
            checkLog("beta not allowed %@", value);
            return refused(CHECK_SITE, platform::format("pre-release (%@)", *marked));
        }
    }

    // The rewrite below needs exactly four parts and a third part other than 0: 1, 8, 291, 10
    // becomes 1, 8, 0, 291, while 1, 8, 0, 10 is compared as it stands.
    std::vector<std::string> parts = versions::versionParts(value);
    // The plug-in's bundle version 1.8.291.10 means 1.8.0_291.
    if (plugin && parts.size() == 4 && parts[0] == "1" && parts[2] != "0") parts = {parts[0], parts[1], "0", parts[2]};

    checkLog("comparing3 %@ %@ %@ %@", value, parts, r.minVersion, r.maxVersion);
    // Both bounds are worked out before either refuses, so the log shows both results; when both
    // fail, the minimum is the reason given.
    bool lowerOk = compareVersion(r.minVersion, parts, false);
    bool upperOk = compareVersion(r.maxVersion, parts, true);
    checkLog("comparing4 %d %d", lowerOk ? 1 : 0, upperOk ? 1 : 0);
    if (!lowerOk)
        return refused(CHECK_SITE, platform::format("below-minimum (%@ is below the minimum %@)", value, r.minVersion));
    if (!upperOk)
        return refused(CHECK_SITE, platform::format("above-maximum (%@ is above the maximum %@)", value, r.maxVersion));

    // Written only after the last test, so a refused verdict never carries a version text and
    // callers can take its presence as acceptance. "1.8.0_291" gives "1.8.0" and "17.0.2+8" gives
    // "17.0.2"; without either sign the whole value is kept.
    verdict.versionText = value.substr(0, value.find_first_of("_+"));
    // In the old numbering the release is the second part: 1.8.0_291 gives 8, 17.0.2 gives 17, and
    // a bare 1 stays 1.
    int32_t major = integerValue32(parts[0]);
    if (major == 1) major = parts.size() > 1 ? integerValue32(parts[1]) : 1;
    verdict.javaVersion = value;
    verdict.majorVersion = major;
    return done(CHECK_SITE);
}

// Judges whatever javaBundle holds at the call; with none set the check refuses. checkRefusal is
// replaced every time and so cleared on success, while a rejection leaves javaVersion and
// javaMajorVersion as they were.
std::optional<std::string> Launcher::checkJavaVersion(const std::optional<std::string>& minVersion,
                                                      const std::optional<std::string>& maxVersion, bool allowBeta,
                                                      bool plugin, const std::optional<std::string>& requiredVmPrefix) {
    RuntimeVerdict verdict =
        checkRuntime(javaBundle.get(), {minVersion, maxVersion, requiredVmPrefix, allowBeta}, plugin);
    checkRefusal = verdict.refusal;
    if (verdict.versionText) {
        javaVersion = verdict.javaVersion;
        javaMajorVersion = verdict.majorVersion;
    }
    return verdict.versionText;
}

RuntimeRequirements RuntimeRequirements::ofApplication(const PlistValue& info) {
    // A missing vtl.allowBeta means pre-releases are refused.
    const PlistValue* allowBeta = info.get("vtl.allowBeta");
    return {info.stringForKey("vtl.minVersion"), info.stringForKey("vtl.maxVersion"),
            info.stringForKey("vtl.vmIdPrefix"), allowBeta && allowBeta->truthValue()};
}

void Launcher::refuse(const std::string& path, const std::string& reason) {
    _DLog("refused %@: %@", path, reason);
    refusals.push_back({path, reason});
}

RuntimeVerdict Launcher::judge(const std::string& path, const platform::Bundle* bundle, const RuntimeRequirements& r,
                               bool plugin) const {
    // A library this process cannot load refuses the runtime before anything
    // of it is loaded or started.
    if (bundle)
        if (std::optional<std::string> library = javaruntime::launcherLibrary(path, bundle))
            if (std::optional<std::string> mismatch = platform::architectureMismatch(*library)) {
                RuntimeVerdict refused;
                refused.refusal = "architecture (" + *mismatch + ")";
                return refused;
            }
    // Also reached without a bundle, which the check refuses itself, and when no launcher library
    // was found; the architecture then plays no part in the verdict.
    return checkRuntime(bundle, r, plugin);
}

// Writes nothing to the Launcher; record() applies the outcome. Each source is called only when
// the loop gets to it, so the places after a taken runtime are never asked for candidates.
RuntimeChoice Launcher::choose(const std::vector<CandidateSource>& sources,
                               const RuntimeRequirements& requirements) const {
    RuntimeChoice choice;
    std::set<std::string> examined;
    auto refused = [&](const std::string& path, const std::string& reason) {
        _DLogAs("choose", "refused %@: %@", path, reason);
        choice.refusals.push_back({path, reason});
    };
    for (const CandidateSource& source : sources) {
        for (RuntimeCandidate& c : source()) {
            // One shared real path is enough to pass a candidate over, without a second refusal in
            // the report. A candidate with no identities is never passed over.
            if (std::any_of(c.identities.begin(), c.identities.end(),
                            [&](const std::string& real) { return examined.count(real) != 0; })) {
                _DLog("%@ examined already", c.path);
                continue;
            }
            // Entered before judging, so a refused runtime is not examined again when a later
            // place reaches it through another link.
            examined.insert(c.identities.begin(), c.identities.end());
            if (c.note) _DLog("%@", *c.note);
            // Set before the refusal test, so even a candidate refused unopened can become the
            // last path; judged stays false for it.
            if (c.recordsPath) choice.lastPath = c.path;
            if (c.refusal) {
                refused(c.path, *c.refusal);
                continue;
            }
            // A bundle its place has already opened is taken over instead of being opened a second
            // time.
            javaruntime::Opened opened = c.opened ? std::move(*c.opened) : javaruntime::open(c.path);
            // The application's settings do not apply to its own runtime.
            RuntimeVerdict verdict =
                judge(c.path, opened.bundle.get(), c.own ? RuntimeRequirements::any() : requirements, c.plugin);
            choice.judged = true;
            // The reason from opening replaces the check's general "nothing opened", so the report
            // tells why this path failed.
            if (!opened.bundle) verdict.refusal = opened.refusal.value_or("not-a-runtime");
            // An own runtime that fails its check is listed among the refusals too, although it is
            // taken below.
            if (!verdict.versionText) refused(c.path, verdict.refusal.value_or("not-a-runtime"));
            if (!verdict.versionText && !c.own) continue;
            choice.path = c.path;
            // Moved only now because judge() borrowed the bundle; a refused candidate's bundle is
            // released at the end of its turn.
            choice.bundle = std::move(opened.bundle);
            choice.plugin = c.plugin;
            choice.own = c.own;
            choice.versionText = verdict.versionText;
            // For an own runtime its check refused, javaVersion stays empty, and record() then
            // leaves the Launcher's earlier version fields alone.
            if (verdict.versionText) {
                choice.javaVersion = verdict.javaVersion;
                choice.majorVersion = verdict.majorVersion;
            }
            return choice;
        }
    }
    // Nothing was taken, but the refusals, the last path and the judged flag still go back for
    // record() to use.
    return choice;
}

void Launcher::record(RuntimeChoice choice) {
    // Appended rather than replaced, so the report covers all searches recorded by this Launcher.
    for (RuntimeRefusal& r : choice.refusals) refusals.push_back(std::move(r));
    if (choice.path) {
        javaBundle = std::move(choice.bundle);
        // Copied, not moved, because ownRuntime below reads the path again.
        javaBundlePath = choice.path;
        pluginUsed = choice.plugin && choice.accepted();
    } else {
        // A rejected candidate is released; the last path tried stays.
        if (choice.judged) javaBundle.reset();
        if (choice.lastPath) javaBundlePath = choice.lastPath;
    }
    if (choice.javaVersion) {
        javaVersion = choice.javaVersion;
        javaMajorVersion = choice.majorVersion;
    }
    // Overwritten by each recorded search, so an own runtime from an earlier one does not linger.
    ownRuntime = choice.own ? choice.path : std::nullopt;
    // The check's result for the last candidate judged.
    if (choice.judged) launchJavaVersion = choice.versionText;
}

bool Launcher::probeRuntime(const std::string& path, const RuntimeRequirements& r, bool plugin) {
    // The lone candidate has no identities and is not marked as own, so it is always judged
    // against the given requirements and a refusal means nothing is taken.
    RuntimeChoice choice = choose({[&] {
                                      std::vector<RuntimeCandidate> one(1);
                                      one[0].path = path;
                                      one[0].plugin = plugin;
                                      return one;
                                  }},
                                  r);
    // Read before the choice is moved into record().
    const bool accepted = choice.accepted();
    record(std::move(choice));
    return accepted;
}

std::string Launcher::refusalReport() const {
    std::string report = "no suitable Java runtime; candidates examined:\n";
    // Keeps the report from ending at its heading when no candidate was refused.
    if (refusals.empty()) report += "  (none found)\n";
    for (const RuntimeRefusal& r : refusals) report += "  " + r.path + ": " + r.reason + "\n";
    return report;
}
