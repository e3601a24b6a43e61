// Small files written by writer threads beside the tar reader: whatever the
// archive, the tree, the outcome and the log lines are those of the
// extraction on one CPU, which writes every file itself in archive order;
// and a failed write is the outcome's cause and stops what comes after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <cstring>

#include "mac_installer/UnTar.h"
#include "mac_installer/UnTarWriters.h"
#include "tests/archive/HostileCases.h"
#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tarfix;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct Result {
    UnTarOutcome outcome;
    std::vector<std::string> lines;  // sorted: writers log as they go
    std::map<std::string, Node> tree;
};

// The log lines from their text on (the time, the process and the source
// line left out: a queued file logs from the writer's), the destination as %D.
std::vector<std::string> logLines(const std::string& text, const std::string& dest) {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::replaced(text, dest, "%D"));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" [Line ");
        const size_t from = at == std::string::npos ? std::string::npos : line.find("] ", at);
        lines.push_back(from == std::string::npos ? line : line.substr(from + 2));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

Result extractInto(const std::string& archive, const std::string& dest) {
    fs::create_directory(dest);
    Result run;
    {
        testsupport::StderrCapture log;
        run.outcome = UnTar::untar(archive, dest, 6000000, {});
        run.lines = logLines(log.text(), dest);
    }
    run.outcome.cause = testsupport::replaced(run.outcome.cause, dest, "%D");
    run.outcome.refusedEntry = testsupport::replaced(run.outcome.refusedEntry, dest, "%D");
    run.tree = scanTree(dest);
    return run;
}

// The writers start after this many files while it lasts.
struct WritersAfter {
    explicit WritersAfter(size_t files) { untar::FileWriters::setFilesBeforeWriters(files); }
    ~WritersAfter() { untar::FileWriters::setFilesBeforeWriters(untar::FileWriters::kFilesBeforeWriters); }
    WritersAfter(const WritersAfter&) = delete;
    WritersAfter& operator=(const WritersAfter&) = delete;
};

std::string numbered(int i) { return "content " + std::to_string(i) + std::string(static_cast<size_t>(i % 700), 'x'); }

// Archives whose result depends on the order of their entries.
std::vector<std::pair<std::string, std::function<std::string(const Place&)>>> orderCases() {
    return {
        {"SameNamesWrittenAgain",
         [](const Place&) {
             std::string tar;
             for (int i = 0; i < 5; ++i) tar += dir("d" + std::to_string(i) + "/");
             for (int i = 0; i < 600; ++i)
                 tar += file("d" + std::to_string(i % 5) + "/f" + std::to_string(i % 7), numbered(i),
                             i % 2 ? "0000755" : "0000600");
             return gzip(tar + end());
         }},
        {"FileThenDirectoryOfItsName",
         [](const Place&) {
             return gzip(file("x", "file") + dir("x/") + file("x/y", "in") + file("z/a", "a") + file("z", "z") +
                         file("after", "1") + end());
         }},
        {"LinkReplacesADirectoryOfQueuedFiles",
         [](const Place& p) {
             std::string tar = dir("d/");
             for (int i = 0; i < 200; ++i) tar += file("d/f" + std::to_string(i), numbered(i));
             return gzip(tar + linkEntry("d", p.outside) + file("d/after", "pwn") + file("ok", "1") + end());
         }},
        {"LinkAndFileOfOneName",
         [](const Place&) {
             return gzip(file("a", "1") + linkEntry("a", "target") + file("b", "2") + linkEntry("b", "t") +
                         file("b", "3") + dir("c/") + file("c/x", "4") + linkEntry("c", "e") + end());
         }},
    };
}

class FileWriters : public ::testing::TestWithParam<std::pair<std::string, std::function<std::string(const Place&)>>> {
};

// Each archive on one CPU and then, several times, on all of them: the
// writers' timing must never show.
TEST_P(FileWriters, ChangeNothingThatTheSerialOrderDecides) {
    TempDir tmp;
    Place p{tmp.path(), tmp / "dest", tmp / "outside", fs::path(tmp.path()).filename().string() + "-pwned"};
    fs::create_directory(p.outside);
    writeFile(p.outside + "/target", "keep");
    writeFile(tmp / "a.tar.gz", GetParam().second(p));

    Result serial;
    onOneCpu([&] { serial = extractInto(tmp / "a.tar.gz", tmp / "serial"); });
    // Every file queued (twice), the writers taken up after the first two
    // files, and as extractions run.
    const std::vector<size_t> filesBeforeWriters = {0, 0, 2, untar::FileWriters::kFilesBeforeWriters};
    for (size_t round = 0; round < filesBeforeWriters.size(); ++round) {
        const WritersAfter writersAfter(filesBeforeWriters[round]);
        const std::string dest = tmp / ("dest" + std::to_string(round));
        const Result threaded = extractInto(tmp / "a.tar.gz", dest);
        EXPECT_EQ(threaded.tree, serial.tree) << "round " << round;
        EXPECT_EQ(threaded.lines, serial.lines) << "round " << round;
        EXPECT_EQ(threaded.outcome.kind, serial.outcome.kind);
        EXPECT_EQ(threaded.outcome.cause, serial.outcome.cause);
        EXPECT_EQ(threaded.outcome.refusedEntry, serial.outcome.refusedEntry);
        fs::remove_all(dest);
    }
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(p.outside)) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"target"}));
}

std::vector<std::pair<std::string, std::function<std::string(const Place&)>>> allCases() {
    auto cases = orderCases();
    for (const Case& c : hostileCases()) cases.emplace_back(c.label, c.archive);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Archives, FileWriters, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.first; });

// A write that fails (here past the file size limit) is the outcome's cause
// even when the reader has gone on to later entries: a refused entry after
// it is not reported, and reading stops.
void failedWrite() {
    TempDir tmp;
    const std::string outside = tmp / "outside";
    fs::create_directory(outside);
    std::string tar = file("first", "1") + file("big", noise(120000));
    for (int i = 0; i < 300; ++i) tar += file("later/f" + std::to_string(i), numbered(i));
    tar += linkEntry("l", outside) + file("l/x", "pwn") + end();
    writeFile(tmp / "a.tar.gz", gzip(tar));
    fs::create_directory(tmp / "dest");

    UnTarOutcome outcome;
    std::string text;
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 100000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        testsupport::StderrCapture log;
        outcome = UnTar::untar(tmp / "a.tar.gz", tmp / "dest", 6000000, {});
        text = log.text();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(outcome.kind, UnTarOutcome::Kind::failed);
    EXPECT_EQ(outcome.cause, (tmp / "dest/big") + ": " + std::strerror(EFBIG));
    EXPECT_EQ(outcome.refusedEntry, "");
    EXPECT_NE(text.find("ERROR: stream error"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: extract file failed"), std::string::npos) << text;
    EXPECT_EQ(readFile(tmp / "dest/first"), "1");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dest/l")));
    EXPECT_FALSE(fs::exists(outside + "/x"));
}

TEST(FileWritersFailure, AFailedWriteIsTheCauseAndStopsWhatFollows) {
    failedWrite();
    onOneCpu(failedWrite);
}

}  // namespace
