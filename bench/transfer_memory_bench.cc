// Peak memory of a transfer run against the size of its section file: ctb2bil reads a small
// and a large "SIT-CONT" (records of one company not in the registry, so the run only reads)
// in processes of their own; their peak resident sizes are printed with their ratio. A
// streaming run keeps the ratio near 1 whatever the large file's size.
//
// Usage: transfer_memory_bench [large_mb] [small_mb]   (default 300 and 1)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/catalogue.h"
#include "tools/install.h"

namespace fs = std::filesystem;

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark: %s failed\n", what.c_str());
        std::exit(1);
    }
}

void WriteSituation(const std::string& path, int64_t megabytes, int record_length) {
    std::string rec(static_cast<size_t>(record_length), ' ');
    rec.replace(3, 12, "BENCHUNKNOWN");
    rec.replace(87, 6, "100000");
    rec += "\r\n";
    std::string block;
    for (int i = 0; i < 4096; ++i) block += rec;
    std::ofstream out(path, std::ios::binary);
    const int64_t blocks = megabytes * 1024 * 1024 / static_cast<int64_t>(block.size()) + 1;
    for (int64_t i = 0; i < blocks; ++i) out.write(block.data(), static_cast<long>(block.size()));
    Check(static_cast<bool>(out), "writing " + path);
}

// Peak resident size (KB) of one run of ctb2bil.
long PeakKb(const std::string& home) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("CTB2BIL_HOME", home.c_str(), 1);
        const char* argv[] = {CTB2BIL_BIN, "C", "C", "C:\\EXPORT\\", "01012023-31122023", "0",
                              "0",         "1", "0", nullptr};
        ::execv(CTB2BIL_BIN, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    Check(::wait4(pid, &status, 0, &usage) == pid, "wait");
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "ctb2bil run");
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t large_mb = argc > 1 ? std::atoll(argv[1]) : 300;
    const int64_t small_mb = argc > 2 ? std::atoll(argv[2]) : 1;
    char tmpl[] = "/tmp/ctb2bil-bench-XXXXXX";
    Check(::mkdtemp(tmpl) != nullptr, "temporary folder");
    const std::string root = tmpl;
    ctb::tools::InstallOptions o;
    o.home = root + "/home";
    o.root = "STUDIO";
    o.drives = {{'C', root + "/c"}};
    o.force = true;
    o.defs_dir = ctb::tools::DefaultDefsDir();
    o.data_dir = ctb::tools::DefaultDataDir();
    std::vector<std::string> created;
    std::string error;
    fs::create_directories(root + "/c");
    Check(ctb::tools::MakeInstallation(o, &created, &error), "installation: " + error);
    Check(ctb::LoadCatalogueFrom(o.defs_dir + "/", "TCO", &error), "definitions: " + error);
    const int length = ctb::NRTABLEN(802);
    fs::create_directories(root + "/c/EXPORT");
    const std::string file = root + "/c/EXPORT/SIT-CONT";

    WriteSituation(file, small_mb, length);
    const long small = PeakKb(o.home);
    WriteSituation(file, large_mb, length);
    const long large = PeakKb(o.home);
    std::printf("transfer_peak small_mb=%lld small_kb=%ld large_mb=%lld large_kb=%ld ratio=%.3f\n",
                static_cast<long long>(small_mb), small, static_cast<long long>(large_mb), large,
                static_cast<double>(large) / static_cast<double>(small));
    fs::remove_all(root);
    return 0;
}
