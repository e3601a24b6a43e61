// Child program for the Task tests.
//   exit N        exits with status N
//   signal N      dies by signal N
//   cat FILE      copies standard input to FILE until its end
//   fds FILE      writes the numbers of its open descriptors to FILE, one a line
//   sigmask FILE  writes "blocked" or "clear" (SIGTERM in the signal mask) to FILE
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    std::string mode = argv[1];
    if (mode == "exit") return std::atoi(argv[2]);
    if (mode == "signal") {
        ::kill(::getpid(), std::atoi(argv[2]));
        ::pause();
        return 101;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (mode == "cat") {
        out << std::cin.rdbuf();
        return 0;
    }
    if (mode == "fds") {
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir) return 102;
        int own = ::dirfd(dir);
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            // Our own listing and output streams are not inherited descriptors.
            if (fd == own) continue;
            std::string target(256, '\0');
            ssize_t n = ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target.data(), target.size());
            target.resize(n > 0 ? size_t(n) : 0);
            if (target.find(argv[2]) != std::string::npos) continue;
            out << fd << "\n";
        }
        ::closedir(dir);
        return 0;
    }
    if (mode == "sigmask") {
        sigset_t set;
        sigprocmask(SIG_SETMASK, nullptr, &set);
        out << (sigismember(&set, SIGTERM) ? "blocked" : "clear");
        return 0;
    }
    return 103;
}
