// The pre-flight check of an export folder (ctb2bil-admin check-export): reads the section
// files the way the transfer will and reports what would make it refuse, skip or misread a
// record. It writes nothing.
//
// Each finding is one line "FILE:LINE:OFFSET: message" (LINE 1-based, OFFSET the 0-based byte
// offset in the record). Notes about things the transfer accepts (a trailing Ctrl-Z) are
// written the same way with "note: " before the message and do not count as findings.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/export_model.h"

namespace ctb::tools {

struct CheckOptions {
    std::string folder;
    std::string period_start, period_end;  // "ddmmyyyy"; empty: movement dates are not tested
};

// Exit statuses of the check.
inline constexpr int kCheckClean = 0;
inline constexpr int kCheckFindings = 1;
inline constexpr int kCheckNoFolder = 2;

// Checks the section files of the folder against the layouts; findings and notes go to `out`,
// in section order and line order. Returns kCheckClean, kCheckFindings, or kCheckNoFolder (with
// a message on `err`) when the folder does not exist or a file cannot be read.
int CheckExport(const CheckOptions& options, const std::vector<SectionLayout>& layouts,
                std::ostream& out, std::ostream& err);

}  // namespace ctb::tools
