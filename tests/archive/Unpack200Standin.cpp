// A stand-in for a runtime's bin/unpack200, used by the tests only: no JDK on
// this system ships the real tool. It honours "-r PACK JAR": the jar gets the
// pack file's bytes and the pack file is removed. A pack file whose content
// begins with "fail" makes it exit with status 1 (touching nothing), one that
// begins with "kill" makes it die by SIGKILL, one that begins with "sleep"
// writes "unpack200 sleeping" to standard error and waits until a signal ends
// it (a tool still busy when the run is signalled). When VTL_UNPACK200_LOG names a
// file, every call appends its three arguments to it, one line per call,
// separated by "|".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "-r") != 0) {
        std::fprintf(stderr, "usage: unpack200 -r PACK JAR\n");
        return 2;
    }
    if (const char* log = std::getenv("VTL_UNPACK200_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << argv[1] << "|" << argv[2] << "|" << argv[3] << "\n";
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "unpack200: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.rfind("fail", 0) == 0) return 1;
    if (bytes.rfind("sleep", 0) == 0) {
        std::fprintf(stderr, "unpack200 sleeping\n");
        std::fflush(stderr);
        for (;;) ::pause();
    }
    if (bytes.rfind("kill", 0) == 0) {
        ::kill(::getpid(), SIGKILL);
        ::pause();
    }
    {
        std::ofstream jar(argv[3], std::ios::binary | std::ios::trunc);
        jar << bytes;
        if (!jar) return 1;
    }
    return std::remove(argv[2]) == 0 ? 0 : 1;
}
