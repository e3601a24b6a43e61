/*
 * Starts a private Xvfb and runs X command-line programs against its display. The constructor lets
 * the server pick a display number and reads it back through a pipe before any query can run. Both
 * window queries go through one helper, which sets DISPLAY for the child alone and splits its
 * output into lines.
 */
#include "tests/support/XServer.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

std::optional<std::string> XServer::missingTool() {
    for (const char* t : {"Xvfb", "xdotool", "import"}) {
        auto r = run({"/bin/sh", "-c", std::string("command -v ") + t});
        if (r.status != 0) return std::string(t);
    }
    return std::nullopt;
}

XServer::XServer() {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe failed");
    Child::Options o;
    o.extraFd = p[1];
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", "800x600x24",
                                             "-nolisten", "tcp"},
                    o);
    ::close(p[1]);
    // Our write end is closed by now, so a server that dies early gives end of file instead of a
    // 20-second wait.
    std::string number;
    char c;
    pollfd pf{p[0], POLLIN, 0};
    while (::poll(&pf, 1, 20000) > 0 && ::read(p[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(p[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + server_->err());
    display_ = ":" + number;
}

std::vector<std::string> XServer::tool(const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"/usr/bin/env"};
    full.insert(full.end(), argv.begin(), argv.end());
    ProcessOptions o;
    o.env["DISPLAY"] = display_;
    auto r = run(full, o);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        // A last line without a newline still counts, while empty ones are dropped: "a\n\nb" gives
        // a and b.
        if (end == std::string::npos) end = r.out.size();
        if (end > pos) lines.push_back(r.out.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> XServer::windowsNamed(const std::string& title) const {
    return tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
}

std::vector<std::string> XServer::titlesMatching(const std::string& pattern) const {
    // %@ hands getwindowname every window the search found.
    return tool({"xdotool", "search", "--onlyvisible", "--name", pattern, "getwindowname", "%@"});
}

}  // namespace testsupport
