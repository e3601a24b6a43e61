// vtl-single: the starter at the front of a single file. It unpacks the
// bundle appended to it and runs the launcher inside; it needs no shared
// library beyond the C library, since nothing lies beside a downloaded file.
#include "mac_installer/SingleFile.h"
#include "mac_installer/global.h"
#include "platform/ProcessInfo.h"

int main(int count, char** vector) {
    platform::setProcessArguments(count, vector);
    _DLog("single file started %d", count);
    return singlefile::runSingleFile(count, vector);
}
