// How a bootstrap run ends, as a value. A step of the run that ends it
// returns this (only Cancel is thrown, as the cancellation exception, from
// wherever it is noticed); the worker, or on the main thread the download's
// side, ends the run with it through AppDelegate::endRun.
#pragma once

#include <optional>
#include <string>
#include <utility>

// An alert of the message catalogue: its key, the values its text takes and
// a details text shown under it (empty: none).
struct RunAlert {
    std::string key;
    std::optional<std::string> info1;
    std::optional<std::string> info2;
    std::string details;

    bool operator==(const RunAlert&) const = default;
};

inline RunAlert alertOf(std::string key, std::optional<std::string> info1 = std::nullopt,
                        std::optional<std::string> info2 = std::nullopt, std::string details = {}) {
    return {std::move(key), std::move(info1), std::move(info2), std::move(details)};
}

struct RunEnd {
    // What the end does with the run's temporary directory.
    enum class TemporaryDirectory {
        remove,
        // Left as it stands where a failure may want a look at what was
        // written: the runtime whose packed archives could not be expanded,
        // and a download or an archive that gave no runtime.
        keepForInspection,
    };

    RunEnd() = default;
    explicit RunEnd(int status, std::optional<RunAlert> alert = std::nullopt,
                    TemporaryDirectory directory = TemporaryDirectory::remove)
        : status(status), alert(std::move(alert)), directory(directory) {}

    int status = 1;
    std::optional<RunAlert> alert;  // none: the run ends without one
    TemporaryDirectory directory = TemporaryDirectory::remove;

    bool operator==(const RunEnd&) const = default;
};

// What a step that provides the runtime gave: the runtime bundle (none when
// it found or installed none), or how the run ends there instead.
struct RuntimeStep {
    std::optional<std::string> runtime;
    std::optional<RunEnd> end;
};
