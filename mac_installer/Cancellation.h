// The exception that Cancel raises on the bootstrap worker: the worker ends on
// it with status 1 and shows no alert.
#pragma once

#include <string>
#include <string_view>

#include "platform/Exception.h"

inline constexpr std::string_view kCancellationName = "VantorellCancelled";

inline platform::Exception cancellation() { return platform::Exception(std::string(kCancellationName), ""); }

inline bool isCancellation(const platform::Exception& e) { return e.name() == kCancellationName; }
