// The registry section ("ANABIL", record table 801): one record becomes the company's
// registry record (table 1), its snapshot kept with the period (table 301) and four tables of
// text lines (252, 253, 254, 270). The run decides whether a record is written and sets the
// form state (insert for a new company, update for an existing one) before the call.
//
// Order of the writes: the snapshot (301), the company's period (table 4, through
// EnsurePeriod), the registry (1) only when the run's period is the company's last one (or it
// has none), then the text-line tables. An interruption leaves whatever the engine's write
// group had committed; the run keeps a company within one write unit.
#pragma once

#include <cstdint>
#include <string_view>

#include "sql/lookups.h"  // LookupMunicipality: the municipality look-up the notes use
#include "transfer/context.h"

namespace ctb {

// Writes the current "ANABIL" record into the registry, the snapshot and the text lines.
// `new_company` is not used inside: the form state set by the run decides insert or update.
// `interim_flag` is "X" for an interim period, a blank otherwise.
void TransferCompanyRegistry(TransferContext& ctx, bool new_company, std::string_view period_start,
                             std::string_view period_end, std::string_view interim_flag);

// For a new company: creates its period header (table 88) with the defaults of
// PreparePeriodHeader and the interim flag, saves it, and resets the header area.
void CreatePeriodHeader(TransferContext& ctx, bool new_company, std::string_view period_start,
                        std::string_view period_end, std::string_view interim_flag);

// Run before every insert and update of a table: tables 1 and 301 get the source key (tax
// code + subject code) at 56 and the first 40 characters of the name at 16; table 36 gets "X"
// at 92 unless its combo text at 73 is "N". Other tables are left alone.
void RegistryWriteHook(int16_t table);
// Installs RegistryWriteHook as the engine's pre-write hook.
void InstallRegistryWriteHook();

}  // namespace ctb
