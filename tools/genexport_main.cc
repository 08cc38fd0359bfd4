// ctb2bil-genexport: the export of a made-up accountancy firm, for trying and testing ctb2bil.
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "platform/process.h"
#include "tools/export_model.h"
#include "tools/genexport.h"
#include "tools/install.h"

namespace {

// Firms below this size are written before a bar would be worth drawing.
constexpr int kBarFrom = 200;

// One bar line per file, redrawn in place on standard error.
class ProgressBar {
  public:
    // Works out how many of the 40 cells to fill from done/total, so 150 of 600 fills 150*40/600 =
    // 10 cells; a total of 0 counts as a full bar.
    void Update(const std::string& file, int done, int total) {
        const int width = 40;
        const int filled = total > 0 ? done * width / total : width;
        // Skips the redraw while neither the file nor the filled width has changed, but never on
        // the last step, so the final 'total/total' line is always printed.
        if (file == file_ && filled == filled_ && done != total) return;
        file_ = file;
        filled_ = filled;
        // The leading carriage return moves back to the start of the line, so each call overwrites
        // the previous bar; the file name is left-aligned in 9 columns.
        std::fprintf(stderr, "\r%-9s [%s%s] %d/%d", file.c_str(), std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, total);
        // The newline is written only when the file is complete, so the next file's bar starts on
        // a line of its own.
        if (done == total) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

  private:
    std::string file_;
    // Starts at -1, which no real fill equals, so the first call always draws.
    int filled_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace ctb::tools;
    CLI::App app{
        "ctb2bil-genexport: writes the export of a made-up firm (the 24 section files and each "
        "company's BC_/NI_ XML files) into OUTDIR, the same for the same options"};
    GenerateOptions o;
    // The period option starts from the default dates, so the help text shows them in the same
    // ddmmyyyy-ddmmyyyy form the user must type.
    std::string period = o.period_start + "-" + o.period_end;
    std::string defs = DefaultDefsDir();
    o.data_dir = DefaultDataDir();
    app.add_option("OUTDIR", o.out_dir, "folder that receives the export (created when missing)")
        ->required();
    app.add_option("--companies", o.companies, "number of companies")
        ->required()
        ->check(CLI::Range(1, 9999));
    app.add_option("--accounts", o.accounts, "situation records (sub-accounts) per company")
        ->check(CLI::Range(kMinAccounts, 100000))
        ->capture_default_str();
    app.add_option("--seed", o.seed, "seed of the random firm")->capture_default_str();
    app.add_option("--period", period, "period of the export, ddmmyyyy-ddmmyyyy")
        ->capture_default_str();
    app.add_flag("--anomalies", o.anomalies,
                 "plant the documented anomalies and write " + std::string(kManifestName));
    app.add_flag("--bad-length", o.bad_length,
                 "with --anomalies, also make NOTA-E10 fail the length test (no section is "
                 "transferred)");
    app.add_option("--defs", defs, "folder of the compiled definitions")->capture_default_str();
    app.add_option("--data", o.data_dir, "folder of comuni.csv and attivita.csv")
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The parser's exit code is 0 for --help, which stays 0; every real parse error becomes 2.
        return app.exit(e) == 0 ? 0 : 2;  // --help is not an error
    }

    // The period is checked after parsing because it arrives as one string holding both dates.
    if (!ParsePeriod(period, &o.period_start, &o.period_end)) {
        std::cerr << "ctb2bil-genexport: --period must be ddmmyyyy-ddmmyyyy with valid dates, "
                     "start not after end\n";
        return 2;
    }
    if (o.bad_length && !o.anomalies) {
        std::cerr << "ctb2bil-genexport: --bad-length needs --anomalies\n";
        return 2;
    }
    std::vector<SectionLayout> layouts;
    std::string error;
    // Option and setup errors end with 2; only a failed generation ends with 1.
    if (!LoadSectionLayouts(defs, &layouts, &error)) {
        std::cerr << "ctb2bil-genexport: " << error << "\n";
        return 2;
    }
    ProgressBar bar;
    ProgressFn progress;
    // A progress callback is installed only for large firms and only when standard error is a
    // terminal; otherwise it stays empty.
    if (o.companies >= kBarFrom && ctb::platform::StderrIsTerminal())
        progress = [&bar](const std::string& file, int done, int total) {
            bar.Update(file, done, total);
        };
    std::vector<PlantedAnomaly> planted;
    if (!GenerateExport(o, layouts, progress, &planted, &error)) {
        std::cerr << "ctb2bil-genexport: " << error << "\n";
        return 1;
    }
    return 0;
}
