// The export tools against plain file I/O of the same bytes: ctb2bil-genexport's writing
// against writing as many bytes in the same blocks, and the export check against reading
// them. Arguments: companies (2000) and accounts per company (200).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_util.h"
#include "tools/check_export.h"
#include "tools/genexport.h"

namespace fs = std::filesystem;
using namespace ctb;

int main(int argc, char** argv) {
    tools::GenerateOptions o;
    o.companies = argc > 1 ? std::atoi(argv[1]) : 2000;
    o.accounts = argc > 2 ? std::atoi(argv[2]) : 200;
    o.data_dir = CTB2BIL_SHIPPED_DATA;
    std::vector<tools::SectionLayout> layouts;
    std::string error;
    bench::Check(tools::LoadSectionLayouts(CTB2BIL_COMPILED_DEFS, &layouts, &error), error);
    std::string dir = (fs::temp_directory_path() / "ctb2bil-genexport-XXXXXX").string();
    bench::Check(::mkdtemp(dir.data()) != nullptr, "temporary folder");
    o.out_dir = dir + "/export";
    std::vector<tools::PlantedAnomaly> planted;
    const double generate = bench::Seconds(
        [&] { bench::Check(tools::GenerateExport(o, layouts, nullptr, &planted, &error), error); });

    // The baseline writes and reads the section files' sizes in the generator's 1 MB blocks.
    std::vector<std::pair<std::string, uintmax_t>> sizes;
    int records = 0;
    for (const tools::SectionLayout& l : layouts) {
        const uintmax_t size = fs::file_size(fs::path(o.out_dir) / l.section->code);
        sizes.emplace_back(l.section->code, size);
        // Each line holds a record plus two line-end bytes, so a section of 1,000,000 bytes with
        // 98-byte records counts 1,000,000 / 100 = 10,000 records; the line count checked below
        // must match this total.
        records += static_cast<int>(size / static_cast<uintmax_t>(l.record_length + 2));
    }
    fs::create_directories(dir + "/plain");
    // Only the byte count matters to the baseline, so one block of filler is written over and
    // over.
    const std::string block(1 << 20, 'x');
    const double write = bench::Seconds([&] {
        for (const auto& [name, size] : sizes) {
            std::ofstream out(dir + "/plain/" + name, std::ios::binary);
            // Writes the size in whole blocks and then the remainder: 2.5 MB goes out as 1 MB, 1
            // MB and 0.5 MB.
            for (uintmax_t left = size; left > 0;) {
                const uintmax_t n = std::min<uintmax_t>(left, block.size());
                out.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
    });
    std::ostringstream findings, messages;
    tools::CheckOptions c;
    c.folder = o.out_dir;
    const double check = bench::Seconds([&] {
        // Any finding on the freshly generated export stops the run, so the check is only timed on
        // an export it accepts as clean.
        bench::Check(tools::CheckExport(c, layouts, findings, messages) == tools::kCheckClean,
                     "check of the generated export");
    });
    std::string buffer(1 << 20, '\0');
    size_t lines = 0;
    const double read = bench::Seconds([&] {
        for (const auto& [name, size] : sizes) {
            std::ifstream in(o.out_dir + "/" + name, std::ios::binary);
            // The last short block makes read() fail while gcount() is still above zero, so its
            // bytes are still counted; the loop ends when a read returns nothing.
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
                   in.gcount() > 0)
                for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buffer[i] == '\n';
        }
    });
    bench::Check(lines == static_cast<size_t>(records), "line count");
    // The ratio is generator time over plain-write time, so 2.00 means the generator takes twice
    // as long as writing the bytes.
    bench::PrintRatio("generate", "genexport", records, generate, write);
    bench::PrintRatio("check", "check_export", records, check, read);
    fs::remove_all(dir);
    return 0;
}
