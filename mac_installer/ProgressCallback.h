#pragma once

#include <functional>
#include <optional>
#include <string>

// Called on the worker thread with an optional text and a percent; may be empty.
using ProgressCallback = std::function<void(const std::optional<std::string>& text, double percent)>;
