/*
 * Builds and owns one ClsRs per listed table, each bound to its own zeroed block of two record
 * lengths. Record sets are looked up by table number or by 1-based creation order. InitRecordSets
 * fills a fresh registry and only then installs it in the shared storage state, along with a
 * current-record-set cache (record set, table, buffer) that GetRecordSet updates on lookups by
 * table. FreeRecordSets drops the registry and clears that cache, so no cached pointer outlives
 * the record sets it points into.
 */
#include "storage/registry.h"

#include <cstring>

#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/state.h"
#include "storage/vectors.h"

namespace ctb {

const std::vector<int16_t>& RecordSetTables() {
    static const std::vector<int16_t> kTables = {
        1,   4,   5,   6,   8,   11,  12,  13,  14,  15,  18,  36,  70,  88,  96,  126,
        127, 130, 131, 134, 135, 136, 137, 138, 139, 140, 141, 142, 144, 146, 147, 158,
        161, 165, 167, 180, 181, 182, 183, 184, 185, 188, 189, 196, 197, 203, 204, 205,
        206, 207, 208, 209, 210, 248, 252, 253, 254, 270, 301, 391, 453, 454, 495, 496,
        555, 556, 557, 558, 559, 560, 801, 802, 803, 840, 841, 842, 843, 844, 845, 850,
        851, 853, 861, 870, 880, 881, 882, 883, 884, 885, 886, 887, 888, 889};
    return kTables;
}

// Negative table numbers are kept in creation order but not indexed. A second record set for the
// same table replaces the first in the index, while both stay in order. The raw pointers in order_
// and by_table_ stay valid because owned_ keeps the objects alive.
void RecordSetRegistry::Add(std::unique_ptr<ClsRs> rs, std::unique_ptr<char[]> storage) {
    order_.push_back(rs.get());
    const int16_t table = rs->NumTabella();
    if (table >= 0) {
        if (static_cast<size_t>(table) >= by_table_.size())
            by_table_.resize(static_cast<size_t>(table) + 1);
        by_table_[static_cast<size_t>(table)] = rs.get();
    }
    owned_.push_back(std::move(rs));
    storage_.push_back(std::move(storage));
}

ClsRs* RecordSetRegistry::Find(int table) const {
    return table >= 0 && static_cast<size_t>(table) < by_table_.size()
               ? by_table_[static_cast<size_t>(table)]
               : nullptr;
}

ClsRs* RecordSetRegistry::At(int index) const {
    return (index >= 1 && index <= Count()) ? order_[index - 1] : nullptr;
}

bool InitRecordSets(std::string* error) {
    StorageState& s = StorageGlobals();
    auto registry = std::make_unique<RecordSetRegistry>();
    for (const int16_t t : RecordSetTables()) {
        // Tables past TableUpperBound get length 0, so they fail below without asking NRTABLEN; on
        // that failure the new registry is discarded and the shared state is left as it was.
        const int16_t len = t <= TableUpperBound() ? NRTABLEN(t) : 0;
        if (len <= 0) {
            *error = "Tabella " + std::to_string(t) + " non definita negli archivi";
            return false;
        }
        auto storage = std::make_unique<char[]>(2 * static_cast<size_t>(len));
        std::memset(storage.get(), 0, 2 * static_cast<size_t>(len));
        auto rs = std::make_unique<ClsRs>();
        rs->Init(storage.get(), len, t, static_cast<int16_t>(FieldCount(t)), 0);
        registry->Add(std::move(rs), std::move(storage));
    }
    s.registry = std::move(registry);
    s.current_rs = s.registry->Find(1);
    s.current_table = 1;
    s.current_buffer = 1;
    AreaSelectBuffer(1);
    return true;
}

// Only a lookup by table moves the cache, and each such lookup is counted even when it fails. A
// lookup by index selects the buffer without making the record set current.
ClsRs* GetRecordSet(int16_t buffer, int table, int index) {
    StorageState& s = StorageGlobals();
    if (!s.registry) return nullptr;
    ClsRs* rs = nullptr;
    if (table > 0) {
        ++s.record_set_lookups;
        rs = s.registry->Find(table);
        if (rs == nullptr) return nullptr;
        s.current_rs = rs;
        s.current_table = static_cast<int16_t>(table);
        s.current_buffer = buffer;
    } else if (index > 0) {
        rs = s.registry->At(index);
    }
    if (rs != nullptr) rs->NumBuffer(buffer);
    return rs;
}

const RecordSetRegistry* Registry() {
    return StorageGlobals().registry.get();
}

void FreeRecordSets() {
    StorageState& s = StorageGlobals();
    s.registry.reset();
    s.current_rs = nullptr;
    s.current_table = 0;
    s.current_buffer = 0;
}

int RecordSetCount() {
    const StorageState& s = StorageGlobals();
    return s.registry ? s.registry->Count() : 0;
}

}  // namespace ctb
