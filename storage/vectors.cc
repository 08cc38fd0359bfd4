/*
 * Loads the vector tables, where VET files hold 8-byte field records and ILI files give, for each
 * of tables 1 to 999, a 4-byte start record and a 4-byte field count. Several families may be
 * loaded one after another into the shared storage state. A later family's records are appended to
 * the VET bytes, its starts are shifted past them, and it may fill only tables that are still
 * empty. FieldDescriptorOf decodes one field record by table and 1-based field number;
 * GetFieldDescriptor does this for the current table into the shared slot.
 */
#include "storage/vectors.h"

#include "env/archive_paths.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/files.h"
#include "platform/numimage.h"
#include "platform/presenter.h"
#include "storage/state.h"

namespace ctb {
namespace {

constexpr int kTables = 999;
constexpr size_t kRecord = 8;

bool ReadVectorFile(const std::string& path, std::string* data, std::string* error) {
    data->clear();
    if (!platform::IsFile(path) || platform::ReadWholeFile(path, data) != 0 || data->empty()) {
        *error = "File " + path + " non trovato";
        return false;
    }
    return true;
}

}  // namespace

bool LoadVectorTablesFrom(std::string_view folder, std::string_view family, std::string* error) {
    StorageState& s = StorageGlobals();
    const std::string vet_path = std::string(folder) + "VET_" + std::string(family) + ".TAB";
    const std::string ili_path = std::string(folder) + "ILI_" + std::string(family) + ".TAB";
    std::string vet, ili;
    if (!ReadVectorFile(vet_path, &vet, error) || !ReadVectorFile(ili_path, &ili, error))
        return false;
    const bool first = s.vet.empty();
    // Later families are appended: their record numbers move by the records already loaded.
    const int32_t shift = static_cast<int32_t>(s.vet.size() / kRecord);
    // Works on a copy, so a conflict found halfway leaves the loaded index and VET bytes
    // unchanged; the first family starts from an all-zero index.
    std::vector<std::array<int32_t, 2>> index =
        first ? std::vector<std::array<int32_t, 2>>(kTables) : s.ili;
    for (int i = 0; i < kTables; ++i) {
        const size_t at = static_cast<size_t>(i) * kRecord;
        // A short ILI file ends the loop, and tables past its end keep their entries.
        if (at + kRecord > ili.size()) break;
        const int32_t start = platform::CVL(std::string_view(ili).substr(at, 4));
        const int32_t count = platform::CVL(std::string_view(ili).substr(at + 4, 4));
        if (first) {
            index[i] = {start, count};
            continue;
        }
        if (start == 0) continue;
        if (index[i][0] != 0) {
            *error =
                "Errore caricamento del file " + ili_path + " Tabella n. " + std::to_string(i + 1);
            return false;
        }
        // E.g. with 800 VET bytes (100 records) already loaded, a start of 5 becomes 105.
        index[i] = {start + shift, count};
    }
    s.vet += vet;
    s.ili = std::move(index);
    s.vectors_loaded = true;
    return true;
}

void LoadVectorTables(std::string_view family, std::string_view drive) {
    const std::string folder = std::string(drive) + CurrentArchivePaths().BilFolder + "\\";
    std::string error;
    if (!LoadVectorTablesFrom(folder, family, &error)) {
        ShowFixedText(error, platform::kMbOk | platform::kMbCritical, /*fatal=*/true);
        ShutdownProgram();
    }
}

bool VectorTablesLoaded() {
    return StorageGlobals().vectors_loaded;
}

FieldDescriptor FieldDescriptorOf(int table, int n) {
    const StorageState& s = StorageGlobals();
    FieldDescriptor d;
    // A table or field number out of range returns the default descriptor, as do a start of 0 and
    // a record past the VET bytes below.
    if (table < 1 || table > kTables || n < 1 || n > s.ili[table - 1][1]) return d;
    // E.g. start 10 and field 3 read record 12, which is bytes 96 to 103 of VET.
    const int64_t r = static_cast<int64_t>(s.ili[table - 1][0]) + n - 1;
    const size_t at = static_cast<size_t>(r) * kRecord;
    if (s.ili[table - 1][0] == 0 || at + kRecord > s.vet.size()) return d;
    const std::string_view rec = std::string_view(s.vet).substr(at, kRecord);
    d.number = platform::CVI(rec.substr(1, 2));
    d.type = static_cast<unsigned char>(rec[3]);
    d.len = static_cast<unsigned char>(rec[4]);
    d.dec = static_cast<unsigned char>(rec[5]);
    // The stored offset is read unsigned and halved: a stored 40 gives offset 20.
    d.offset = static_cast<int16_t>(static_cast<uint16_t>(platform::CVI(rec.substr(6, 2))) / 2);
    return d;
}

void GetFieldDescriptor(int n) {
    StorageState& s = StorageGlobals();
    s.field_slot = FieldDescriptorOf(s.g_Ilin, n);
}

const FieldDescriptor& CurrentFieldDescriptor() {
    return StorageGlobals().field_slot;
}

int FieldCount(int table) {
    if (table < 1 || table > kTables) return 0;
    return StorageGlobals().ili[table - 1][1];
}

int BaseType(int type) {
    // E.g. 205 gives 5, 153 gives 53, 57 gives 7, and 100 gives 0.
    if (type == 50 || type == 100 || type == 200) return 0;
    if (type > 200) return type - 200;
    if (type > 100) return type - 100;
    if (type > 50) return type - 50;
    return type;
}

}  // namespace ctb
