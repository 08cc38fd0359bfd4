// ctb2bil-defc: compiles the archive-definition sources into the files the program loads.
//   ctb2bil-defc --out DIR SOURCE...
// Sources are compiled together (table and file numbers are shared by all families); nothing
// is written unless every source is consistent.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "defs/defc.h"

int main(int argc, char** argv) {
    std::string out_dir;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A later --out overrides an earlier one; a final --out with no value after it is taken as
        // a source path.
        if (a == "--out" && i + 1 < argc) {
            out_dir = argv[++i];
        } else {
            sources.push_back(a);
        }
    }
    // Usage errors exit with 2, every other failure below with 1.
    if (out_dir.empty() || sources.empty()) {
        std::cerr << "usage: ctb2bil-defc --out DIR SOURCE...\n";
        return 2;
    }
    std::vector<ctb::defc::Family> families;
    std::string error;
    for (const std::string& path : sources) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "ctb2bil-defc: cannot read " << path << "\n";
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        // The family is appended before parsing so Parse fills it in place; the first failing
        // source ends the run before any output exists.
        families.emplace_back();
        if (!ctb::defc::Parse(text.str(), path, &families.back(), &error)) {
            std::cerr << "ctb2bil-defc: " << error << "\n";
            return 1;
        }
    }
    // Table and file numbers are shared, so Compile must see all families at once.
    if (!ctb::defc::Compile(&families, &error)) {
        std::cerr << "ctb2bil-defc: " << error << "\n";
        return 1;
    }
    // A failure to create the directory is not reported here; it surfaces as a write error below.
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    for (const auto& fam : families) {
        for (const auto& [name, data] : ctb::defc::Emit(fam)) {
            const std::string path = out_dir + "/" + name;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            // A failed open also leaves the stream failed, so it is caught here; files already
            // written stay.
            if (!out) {
                std::cerr << "ctb2bil-defc: cannot write " << path << "\n";
                return 1;
            }
        }
    }
    return 0;
}
