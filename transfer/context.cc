/*
 * Implements the keyed text collection, the order-keeping row collection and the context's notice
 * for companies that get a new period. KeyedCollection wraps a map with a transparent comparator,
 * so string_view keys are looked up without building a string. RowCollection keeps each descriptor
 * in a slot, with an index from key to slot and a live flag per slot, so Replace retires a slot
 * instead of shifting the others.
 */
#include "transfer/context.h"

namespace ctb {

bool KeyedCollection::Add(std::string_view key, std::string_view item) {
    // try_emplace leaves an existing item untouched and reports false, so the first item added
    // under a key is the one kept.
    return items_.try_emplace(std::string(key), std::string(item)).second;
}

bool KeyedCollection::Contains(std::string_view key) const {
    return items_.find(key) != items_.end();
}

std::string KeyedCollection::Item(std::string_view key) const {
    const auto it = items_.find(key);
    return it == items_.end() ? std::string() : it->second;
}

void KeyedCollection::Remove(std::string_view key) {
    const auto it = items_.find(key);
    if (it != items_.end()) items_.erase(it);
}

bool RowCollection::Add(const std::string& key, ClsRecordChild child) {
    // A key already registered is refused here; Replace is the way to move it to the end.
    if (index_.count(key) != 0) return false;
    index_.emplace(key, slots_.size());
    slots_.emplace_back(key, std::move(child));
    live_.push_back(true);
    return true;
}

void RowCollection::Replace(const std::string& key, ClsRecordChild child) {
    const auto it = index_.find(key);
    if (it != index_.end()) {
        // The old slot stays in slots_ but is marked dead, so the slot numbers in index_ stay
        // valid; keys A, B then Replace(A) leave slots A (dead), B, A, and InOrder gives B, A.
        live_[it->second] = false;
        index_.erase(it);
    }
    Add(key, std::move(child));
}

const ClsRecordChild* RowCollection::Find(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &slots_[it->second].second;
}

std::vector<std::pair<std::string, ClsRecordChild>> RowCollection::InOrder() const {
    std::vector<std::pair<std::string, ClsRecordChild>> out;
    // index_ holds only live keys, so its size is the exact count of descriptors returned.
    out.reserve(index_.size());
    for (size_t i = 0; i < slots_.size(); ++i)
        if (live_[i]) out.push_back(slots_[i]);
    return out;
}

void RowCollection::Clear() {
    index_.clear();
    slots_.clear();
    live_.clear();
}

void TransferContext::AddNewPeriodCompany(const std::string& source_key) {
    // The callback fires only when the key was not there yet, so repeating the call for a company
    // notifies once.
    if (NewPeriodCompanies.Add(source_key) && OnNewPeriodCompany) OnNewPeriodCompany(source_key);
}

}  // namespace ctb
