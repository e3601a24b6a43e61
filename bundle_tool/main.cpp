// vtl-bundle: makes and checks the application bundles the launcher starts.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bundle_tool/Tool.h"

namespace {

constexpr const char* kHelp = R"(usage: vtl-bundle COMMAND [options]

  create    make an application bundle around a Java program
  check     read a bundle as the launcher would and report what it would meet
  desktop   install or remove a bundle's entry in the desktop's menus
  pack      make one executable file of a bundle, to download and run

vtl-bundle COMMAND --help says more; vtl-bundle --version prints the version.
)";

}  // namespace

int main(int argc, char** argv) {
    // The program's own name is dropped, so the first element is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // This test has to come before front(), which is undefined on an empty vector.
        if (args.empty()) throw bundle::UsageError("a command is required");
        const std::string command = args.front();
        // The command is removed so that its function sees only its own options: "check --help"
        // reaches runCheck as just "--help".
        args.erase(args.begin());
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (command == "--version") {
            std::printf("vtl-bundle %s\n", VTL_BUNDLE_VERSION);
            return 0;
        }
        if (command == "create") return bundle::runCreate(args);
        if (command == "check") return bundle::runCheck(args);
        if (command == "desktop") return bundle::runDesktop(args);
        if (command == "pack") return bundle::runPack(args);
        throw bundle::UsageError("unknown command \"" + command + "\"");
    } catch (const bundle::UsageError& e) {
        // Handlers are tried in order, and UsageError is also a std::exception: with the general
        // handler first, bad usage would return 1 instead of 2.
        std::fprintf(stderr, "vtl-bundle: %s (vtl-bundle --help)\n", e.what());
        return 2;
    } catch (const bundle::WorkError& e) {
        std::fprintf(stderr, "vtl-bundle: error: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        // Whatever else escapes a command, such as std::bad_alloc, still gives a message and
        // status 1 instead of std::terminate.
        std::fprintf(stderr, "vtl-bundle: error: %s\n", e.what());
        return 1;
    }
}
