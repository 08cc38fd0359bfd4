// The accounting situation ("SIT-CONT", record table 802): one record per account and
// sub-account of a company becomes one record of the accounts table (11). A company's earlier
// accounts are removed before its first record is written; records go through the insert
// batch of table 11, and the keys added since the last flush are kept in ctx.InRunAccounts so
// that a duplicate is found before it reaches the archive.
//
// Order of the writes for a company: its earlier accounts deleted (first record), its accounts
// through the batch, its account plan (197) and its period header marks (88). A batch flush
// may carry accounts of several companies; what an interruption leaves is decided by the
// engine's write units, which the run keeps per company. Transferring the same situation
// again replaces the company's accounts, so it leaves the archive as one transfer does.
#pragma once

#include <cstdint>
#include <string_view>

#include "transfer/context.h"

namespace ctb {

inline constexpr int kAccountsBatchRecords = 15000;

// Deletes every record of the table whose key (key number `key_number`, read from the prefix
// onward) begins with the prefix. Nothing for table 0 or a table beyond the catalogue.
void DeleteByKeyPrefix(int16_t table, std::string_view prefix, int key_number);

// True when table 11 has the 31-character key (read by `key_number`) or the key is in the
// in-run account list.
bool AccountExists(const TransferContext& ctx, std::string_view key, int key_number);

// Writes the current table-802 record for the current company (the registry area) into the
// insert batch of table 11. False when nothing went to the batch: the area held no change, or
// the account is there already (the archive holds an account once; a duplicate in the batch
// would stop its flush and lose the records after it).
bool WriteAccountBalance(TransferContext& ctx);

// Stores the company's account plan (table 197) named by the current table-802 record.
void FinishAccountsCompany();

// Marks the current company's period header as holding a transferred situation and writes it.
void FinishSituationCompany();

// Opens the insert batch of table 11 (room for kAccountsBatchRecords records) and empties
// the in-run account list; the section calls it before its first record.
void BeginAccountsBatch(TransferContext& ctx);
// Flushes the batch and empties the list; the batch stays open for more records. The section
// calls it after its last record, and whenever a company's write unit is about to end: the
// batch lives in memory, so a company whose earlier accounts were deleted must not end its
// unit with its new accounts still unsent (an interruption would leave it with none). False
// when the flush failed (the engine reported it).
bool EndAccountsBatch(TransferContext& ctx);

}  // namespace ctb
