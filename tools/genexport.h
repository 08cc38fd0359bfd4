// ctb2bil-genexport: writes the export of a made-up accountancy firm, the way the accounting
// program writes it for one period: the 24 section files (fixed-length records, CR LF) and the
// balance-sheet ("BC_") and notes ("NI_") XML files of each company.
//
// The output depends only on the options: every company draws its figures from a random
// stream of its own (seed, company number, purpose), so the files are written one after the
// other, company by company, without holding the firm in memory, and a company's records are
// the same whatever the other options. Within a company the sections agree where they overlap
// (see README: the balances of the situation sum to zero, and the notes repeat the situation's
// totals for fixed assets, holdings, equity, revenue, financial charges and current taxes).
//
// With `anomalies` a documented set of faults is planted and a manifest written
// (kManifestName in the output folder): one line per anomaly with the place ctb2bil-admin
// check-export reports it at and the listing line the transfer gives for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/export_model.h"

namespace ctb::tools {

inline constexpr const char* kManifestName = "genexport-anomalies.txt";

struct GenerateOptions {
    std::string out_dir;
    int companies = 0;
    int accounts = 60;  // situation records per company; at least kMinAccounts
    uint64_t seed = 1;
    std::string period_start = "01012025";  // "ddmmyyyy"
    std::string period_end = "31122025";
    bool anomalies = false;
    bool bad_length = false;  // also make one section file fail the length test
    std::string data_dir;     // comuni.csv, attivita.csv
};

inline constexpr int kMinAccounts = 24;  // one per account of the chart

// One line of the manifest.
struct PlantedAnomaly {
    std::string where;    // "FILE:LINE:OFFSET" as check-export reports it
    std::string what;     // the fault
    std::string listing;  // the anomaly code and line the transfer writes, or what it does
};

// Called after each company with (companies done, companies in all) of the current file.
using ProgressFn = std::function<void(const std::string& file, int done, int total)>;

// Writes the export into options.out_dir (created when missing; files of the same names are
// replaced). False with *error when the data files cannot be read or a file cannot be written.
bool GenerateExport(const GenerateOptions& options, const std::vector<SectionLayout>& layouts,
                    const ProgressFn& progress, std::vector<PlantedAnomaly>* planted,
                    std::string* error);

}  // namespace ctb::tools
