// Archives that try to write outside their destination, or that are
// damaged, with what extracting each must log and leave behind.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tarfix {

// Where a case runs: the destination, and an absolute directory beside it
// that must stay as it was.
struct Place {
    std::string root, dest, outside, marker;  // marker: a name unique to this run
};

struct Case {
    std::string label;
    std::function<std::string(const Place&)> archive;
    std::vector<std::string> lines;  // each must appear in the log; "%D" stands for the destination
    bool clean = false;              // no error line at all
    std::function<void(const Place&)> check;

    Case(std::string label, std::function<std::string(const Place&)> archive, std::vector<std::string> lines,
         bool clean = false, std::function<void(const Place&)> check = nullptr)
        : label(std::move(label)),
          archive(std::move(archive)),
          lines(std::move(lines)),
          clean(clean),
          check(std::move(check)) {}
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Every case; its checks use GoogleTest assertions.
std::vector<Case> hostileCases();

}  // namespace tarfix
