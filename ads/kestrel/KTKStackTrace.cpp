#include "ads/kestrel/KTKStackTrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ads::kestrel {

namespace {

constexpr int kMaxFrames = 128;

// The symbol's name, demangled when it is a C++ one.
std::string FunctionName(const char* symbol) {
    if (!symbol) return "??";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                          &std::free);
    // A C++ name already carries its argument list.
    if (status == 0 && demangled) return demangled.get();
    return std::string(symbol) + "()";
}

}  // namespace

std::string KTKStackTrace() {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    std::string out;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        const bool found = dladdr(frames[i], &info) != 0;
        std::string image = "??";
        if (found && info.dli_fname) {
            image = info.dli_fname;
            if (const auto slash = image.rfind('/'); slash != std::string::npos) image.erase(0, slash + 1);
        }
        const std::string function = found ? FunctionName(info.dli_sname) : "??";
        char line[1024];
        // The address padded with zeros to ten characters at least ("0x" and eight digits).
        std::snprintf(line, sizeof line, "#%-2u %-35s 0x%08" PRIxPTR " %s", unsigned(i), image.c_str(),
                      reinterpret_cast<std::uintptr_t>(frames[i]), function.c_str());
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace ads::kestrel
