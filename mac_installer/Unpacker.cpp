#include "mac_installer/Unpacker.h"

#include "mac_installer/global.h"
#include "platform/Task.h"

bool Unpacker::unpack(const std::string& jreDir, const ProgressCallback& progress) {
    platform::FileManager fileManager;
    const std::string tool = platform::stringByAppendingPathComponent(jreDir, "bin/unpack200");
    std::vector<std::string> packed;
    addPackedFiles(packed, "lib", jreDir, fileManager);
    addPackedFiles(packed, "lib/ext", jreDir, fileManager);
    _DLog("found %@", packed);

    double percent = 0.0;
    for (const std::string& relative : packed) {
        std::string pack = platform::stringByAppendingPathComponent(jreDir, relative);
        std::string jar = pack.substr(0, pack.size() - 5);  // without ".pack"
        if (fileManager.fileExistsAtPath(pack)) {
            _DLog("unpacking %@", relative);
            platform::Task task;
            task.setLaunchPath(tool);
            task.setArguments({"-r", pack, jar});
            task.launch();
            task.waitUntilExit();
            if (task.terminationStatus() != 0) {
                logAlways("Unpack task failed.");
                return false;
            }
        }
        if (progress) {
            percent += 100.0 / static_cast<double>(packed.size());
            progress(std::nullopt, percent);
        }
    }
    return true;
}

void Unpacker::addPackedFiles(std::vector<std::string>& list, const std::string& subDir, const std::string& jreDir,
                              platform::FileManager& fileManager) {
    auto names = fileManager.contentsOfDirectoryAtPath(platform::stringByAppendingPathComponent(jreDir, subDir));
    if (!names) return;
    for (const std::string& name : *names)
        if (name.ends_with(".jar.pack")) list.push_back(subDir + platform::format("/%@", name));
}
