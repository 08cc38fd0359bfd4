// The accounting situation ("SIT-CONT", record table 802): one record per account and
// sub-account of a company becomes one record of the accounts table (11). A company's accounts
// are replaced by those of its records: the first time the run writes the company,
// ReplaceAccounts reads its stored accounts; an account the section brings again is kept
// where it is (rewritten only when it differs), a new one goes through the insert batch of
// table 11, and EndAccountsBatch deletes the stored accounts the section did not bring. The
// keys added since the last flush are kept in ctx.InRunAccounts so that a duplicate is found
// before it reaches the archive.
//
// Order of the writes for a company: its accounts (kept, rewritten or through the batch), its
// stored accounts not brought again deleted and the batch flushed (EndAccountsBatch), its
// account plan (197) and its period header marks (88). A batch flush may carry accounts of
// several companies; what an interruption leaves is decided by the engine's write units, which
// the run keeps per company. Transferring the same situation again leaves every account as it
// is, so it leaves the archive as one transfer does.
#pragma once

#include <cstdint>
#include <string_view>

#include "transfer/context.h"

namespace ctb {

inline constexpr int kAccountsBatchRecords = 15000;

// Deletes every record of the table whose key (key number `key_number`, read from the prefix
// onward) begins with the prefix. Nothing for table 0 or a table beyond the catalogue.
void DeleteByKeyPrefix(int16_t table, std::string_view prefix, int key_number);

// Starts replacing the company's accounts (4-digit number): its stored accounts are read and
// from now on count as absent; the batch flush of EndAccountsBatch ends the replacement. Call
// it once per company per run, before its first account is written. The accounts' keys other
// than key 5 end with the record's position, so a kept, rewritten or new account can never
// meet a stored one on them.
void ReplaceAccounts(TransferContext& ctx, std::string_view company);

// True when table 11 has the 31-character key (read by `key_number`) or the key is in the
// in-run account list. For the company being replaced (key 5): true when the section has
// written the account already.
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
// Ends a replacement in progress (deleting the stored accounts the section did not bring),
// flushes the batch and empties the list; the batch stays open for more records. The section
// calls it after its last record, and whenever a company's write unit is about to end: the
// batch lives in memory, so a company must not end its unit with its new accounts still
// unsent (an interruption would leave it without them). False when the flush failed (the
// engine reported it).
bool EndAccountsBatch(TransferContext& ctx);

}  // namespace ctb
