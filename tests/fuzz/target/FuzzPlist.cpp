// libFuzzer target: any bytes as a property list (XML or binary) and as a
// strings table (text or property list). The sanitizers' findings, an abort
// in libplist or a stack overflow are what it looks for; a list that reads
// is also written out in both forms and read again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "platform/PlistValue.h"
#include "platform/StringsTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (auto value = platform::PlistValue::parse(bytes, &error)) {
        (void)platform::PlistValue::parse(value->toXml());
        (void)platform::PlistValue::parse(value->toBinary());
        (void)value->description();
    } else if (error.empty()) {
        __builtin_trap();  // a damaged list always says why
    }
    // A damaged table is logged; that would drown the fuzzer's own output.
    const int savedStderr = ::dup(STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDERR_FILENO);
    (void)platform::StringsTable::parse(bytes, "fuzz");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(devNull);
    return 0;
}
