// The record-set registry: one ClsRs per table the transfer works on, each with storage for
// two records of the table's length, kept under the table number written with 3 digits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/recordset.h"

namespace ctb {

// The tables that get a record set, in the order of creation and registration.
const std::vector<int16_t>& RecordSetTables();

class RecordSetRegistry {
  public:
    void Add(std::unique_ptr<ClsRs> rs, std::unique_ptr<char[]> storage);
    ClsRs* Find(int table) const;  // nullptr when not registered
    ClsRs* At(int index) const;    // 1-based; nullptr out of range
    int Count() const { return static_cast<int>(order_.size()); }
    std::vector<ClsRs*>::const_iterator begin() const { return order_.begin(); }
    std::vector<ClsRs*>::const_iterator end() const { return order_.end(); }

  private:
    std::vector<std::unique_ptr<ClsRs>> owned_;
    std::vector<std::unique_ptr<char[]>> storage_;
    std::vector<ClsRs*> order_;
    // Indexed by table number: every field access of the transfer looks a table up here.
    std::vector<ClsRs*> by_table_;
};

// Builds every record set from the loaded catalogue and vector tables. A listed table that the
// catalogue lacks (or gives no positive length) cannot have storage: returns false and names
// it in *error, leaving no registry.
bool InitRecordSets(std::string* error);

// table > 0: the registered record set of the table, made current with the buffer; table <= 0
// and index > 0: the record set at that 1-based index. Both select `buffer` in it. Returns
// nullptr for an unregistered table.
ClsRs* GetRecordSet(int16_t buffer, int table, int index);
// Both <= 0: the registry itself (nullptr before InitRecordSets).
const RecordSetRegistry* Registry();

// Releases every record set and the registry; the current record set becomes none.
void FreeRecordSets();

int RecordSetCount();

}  // namespace ctb
