// The state of one transfer run that the run and the domain modules share: the run's period,
// where the export lies, and the collections the domain modules fill and the run consults.
// The run owns one TransferContext per run and passes it by reference to every domain call;
// nothing here is process-wide, so a test builds its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/recordset.h"

namespace ctb {

// A keyed collection of texts (key -> item). Adding a key that is there already keeps the
// first item, as every collection of the run does.
class KeyedCollection {
  public:
    // True when the key was added, false when it was there already.
    bool Add(std::string_view key, std::string_view item = {});
    bool Contains(std::string_view key) const;
    // The item of the key; empty when the key is not there.
    std::string Item(std::string_view key) const;
    void Remove(std::string_view key);
    void Clear() { items_.clear(); }
    size_t size() const { return items_.size(); }

  private:
    std::map<std::string, std::string, std::less<>> items_;
};

// The keyed collection of row descriptors behind `RowRegistry`. Keys are kept in the order in
// which they were added; re-registering a key moves it to the end, as removing and adding an
// item of a keyed collection does.
class RowCollection {
  public:
    // Adds the descriptor under the key unless the key is registered (then false).
    bool Add(const std::string& key, ClsRecordChild child);
    // Removes the key and adds the descriptor again at the end.
    void Replace(const std::string& key, ClsRecordChild child);
    const ClsRecordChild* Find(const std::string& key) const;
    bool Contains(const std::string& key) const { return Find(key) != nullptr; }
    // The descriptors in collection order (removed keys skipped).
    std::vector<std::pair<std::string, ClsRecordChild>> InOrder() const;
    size_t size() const { return index_.size(); }
    void Clear();

  private:
    // Slot of every live key; a replaced key leaves a dead slot behind so that the order of
    // the others does not move.
    std::map<std::string, size_t, std::less<>> index_;
    std::vector<std::pair<std::string, ClsRecordChild>> slots_;
    std::vector<bool> live_;
};

struct TransferContext {
    // The run's period.
    std::string PeriodStart;    // "ddmmyyyy"
    std::string PeriodEnd;      // "ddmmyyyy"
    std::string PeriodKind;     // "B" annual, "S" interim
    std::string ArchiveNumber;  // kind + "-" + start + "-" + end (19 characters)
    // Where the export lies: ImportDrive + ImportFolder + file name.
    std::string ImportDrive;   // "C:"
    std::string ImportFolder;  // "\EXPORT\"
    // The drive of the archives (the period folders under the installation).
    std::string ArchiveDrive;  // "C:"
    bool Unattended = false;

    // Companies (source keys) whose period header was created in this run.
    KeyedCollection NewPeriodCompanies;
    // Companies (source keys) whose notes XML file has been copied; item "C".
    KeyedCollection NotesXmlCopied;
    // Company number + archive number + table number (or section code): notes tables already
    // prepared for rewriting in this run.
    KeyedCollection NotesTablesDone;
    // Row descriptors of the notes tables, kept for the whole run.
    RowCollection RowRegistry;
    // Periods created in this run: key and item archive number + company number.
    KeyedCollection NewPeriods;
    // Descriptions found in the shared tables in this run, by table letter + code.
    std::map<std::string, std::string, std::less<>> SharedDescriptions;
    // Keys (company + account + sub-account, 31 characters) of the accounts added to the insert
    // batch of the accounting situation and not yet flushed.
    std::set<std::string, std::less<>> InRunAccounts;
    // The bytes of the account record going into the batch: one buffer for every row.
    std::string AccountRecord;
    // The company whose stored accounts the section is replacing (situation.h): its accounts
    // as they were stored, by key (company + account + sub-account), and the keys the section
    // has written for it. Empty company: no replacement in progress.
    struct StoredAccount {
        std::string position;
        std::string record;    // as stored (AreaWriteImage)
        bool brought = false;  // the section brought the account again
    };
    struct AccountsReplacement {
        std::string company;
        std::map<std::string, StoredAccount, std::less<>> stored;
        std::set<std::string, std::less<>> written;
    };
    AccountsReplacement ReplacingAccounts;

    // Called with the source key whenever a company joins NewPeriodCompanies, before its
    // header is written, so that the run can keep the fact beyond an interruption. Empty:
    // nothing.
    std::function<void(const std::string&)> OnNewPeriodCompany;

    // Adds the company to NewPeriodCompanies and tells OnNewPeriodCompany.
    void AddNewPeriodCompany(const std::string& source_key);

    // The notes header the line writers last found (line_writer.cc), kept while
    // KeepLinesHeader is on: the run turns it on in the second notes group while it holds the
    // lock of the company whose lines are written, where nothing but the line writers' insert
    // of a missing header writes a notes header and nobody else writes the company's records;
    // it turns it off and forgets the header when the lock goes.
    struct LinesHeader {
        int16_t table = 0;
        std::string key;     // the key prefix of the read
        std::string record;  // the area and its position as the read left them
        std::string position;
    };
    bool KeepLinesHeader = false;
    std::optional<LinesHeader> LastLinesHeader;

    // The carry-forward of the previous year's closing values, run while a missing period
    // header is prepared. The notes layer provides it; the run installs it. Empty: nothing.
    std::function<void()> CarryForward;

    // The interim flag of the run: "X" for an interim period, a blank otherwise.
    std::string InterimFlag() const { return PeriodKind == "B" ? " " : "X"; }
};

}  // namespace ctb
