/*
 * Builds a substitute root out of bind mounts inside a private mount namespace and changes into
 * it, so that /Library shows a fixture; a second entry point makes a single path read-only by
 * similar means. Both detach from the machine's mounts before mounting anything. Each failing step
 * returns its reason at once and undoes nothing, so after a failure the process is left in a
 * half-built namespace and should not go on with its work there.
 */
#include "tests/discovery/LibraryNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace discoverytest {

namespace {

// Reads errno, so it has to be called directly after the system call that failed.
std::string failure(const std::string& what, const std::string& path) {
    return what + (path.empty() ? "" : " " + path) + ": " + std::strerror(errno);
}

}  // namespace

std::string enterPrivateLibrary(const std::string& fixture, const std::string& scratch,
                                const std::string& linuxFixture) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return failure("getcwd", "");
    if (::unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)", "");
    // A new namespace starts with the propagation settings of the old one, often shared. Without
    // this step the mounts below could spread back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("make private", "/");

    // /Library need not exist on this machine, so the fixture cannot simply be
    // mounted over it: build a root of our own from bind mounts instead.
    std::string root = scratch + "/root";
    // An existing directory is accepted because callers may use one scratch directory for several
    // runs.
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return failure("mkdir", root);
    // The entries made below land in this tmpfs, so nothing is left in the scratch directory on
    // disk.
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0) return failure("mount tmpfs on", root);

    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/")) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name != "Library") names.push_back(name);
        }
        ::closedir(dir);
    } else {
        return failure("list", "/");
    }
    // The top-level directory that holds our new root goes first, so that its
    // recursive copy holds nothing but the still empty root.
    std::string top = scratch.substr(0, scratch.find('/', 1));
    // For a scratch of /tmp/x/scratch, top is /tmp and "tmp" moves to the front; the other names
    // keep their order.
    std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return "/" + n == top; });

    for (const std::string& name : names) {
        std::string from = "/" + name, to = root + "/" + name;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) continue;
        // Top-level links such as /bin are recreated as links, since a bind mount would follow
        // them to their target.
        if (S_ISLNK(st.st_mode)) {
            std::string target(PATH_MAX, '\0');
            ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
            if (n < 0) return failure("readlink", from);
            // readlink reports a length and writes no terminator, so the buffer is cut to that
            // length.
            target.resize(size_t(n));
            if (::symlink(target.c_str(), to.c_str()) != 0) return failure("symlink", to);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(to.c_str(), 0755) != 0) return failure("mkdir", to);
        } else {
            // A file can only be bind-mounted over an existing file, so an empty one is created as
            // the mount point.
            int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) return failure("create", to);
            ::close(fd);
        }
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return failure("bind", from);
    }
    std::string library = root + "/Library";
    if (::mkdir(library.c_str(), 0755) != 0) return failure("mkdir", library);
    if (::mount(fixture.c_str(), library.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return failure("bind", fixture);
    for (const char* place : {"usr/lib/jvm", "opt"}) {
        if (linuxFixture.empty()) break;
        std::string at = root + "/" + place;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) continue;  // nothing to hide, and no mount point
        std::string from = linuxFixture + "/" + place;
        if (::stat(from.c_str(), &st) == 0) {
            if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return failure("bind", from);
        } else if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            return failure("mount tmpfs on", at);
        }
    }
    // chroot does not move the working directory, which still lies in the old root until the chdir
    // by name that follows.
    if (::chroot(root.c_str()) != 0) return failure("chroot", root);
    if (::chdir(cwd) != 0 && ::chdir("/") != 0) return failure("chdir", cwd);
    return {};
}

std::string makeReadOnly(const std::string& path) {
    if (::unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)", "");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("make private", "/");
    // Binding the path onto itself turns it into a mount of its own, so the read-only flag affects
    // this path alone.
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return failure("bind", path);
    // The kernel ignores MS_RDONLY on the first bind, which is why a separate remount is needed.
    if (::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return failure("remount read-only", path);
    return {};
}

}  // namespace discoverytest
