// The record-storage subsystem's process-wide state, in one place so tests can reset it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/catalogue.h"
#include "storage/registry.h"
#include "storage/vectors.h"

namespace ctb {

class StorageEngine;
class ForcedDataSource;

// What forming a new record needs of key 1 of a table's file (areas.cc), read from the
// catalogue once per load: every new record and every movement number asks.
struct AreaKeyFacts {
    bool known = false;
    uint64_t generation = 0;
    bool has_key = false;    // DesKey of key 1
    int16_t key_length = 0;  // its KEYLEN
    bool has_first = false;  // DesSeg of its first segment
    int16_t first_pos = 0;
    bool has_last = false;  // DesSeg of its last segment
    int16_t last_len = 0;
};

struct StorageState {
    // Catalogue: element 0 of every array is unused.
    std::vector<DesFile> files = std::vector<DesFile>(1);
    std::vector<DesKey> keys = std::vector<DesKey>(1);
    std::vector<DesSeg> segs = std::vector<DesSeg>(1);
    std::vector<TreeNode> tree = std::vector<TreeNode>(1);
    std::vector<DesCombo> combos = std::vector<DesCombo>(1);
    std::map<std::string, int, std::less<>> key_index;  // DesKey ID -> element
    std::map<std::string, int, std::less<>> seg_index;  // DesSeg ID -> element
    DesFile current_file;
    DesKey current_key;
    DesSeg current_seg;
    bool catalogue_initialised = false;
    // Changes at every catalogue load, so that what was worked out from the catalogue is
    // worked out again.
    uint64_t catalogue_generation = 0;
    // Position blocks of the record files, by file number; empty = closed.
    std::vector<std::string> PosBlk = std::vector<std::string>(1);

    // Vector tables: VET bytes of every loaded family, the index (start, count) per table.
    std::string vet;
    std::vector<std::array<int32_t, 2>> ili = std::vector<std::array<int32_t, 2>>(999);
    bool vectors_loaded = false;
    FieldDescriptor field_slot;

    // Record sets and the current-record-set cache.
    std::unique_ptr<RecordSetRegistry> registry;
    ClsRs* current_rs = nullptr;
    int16_t current_table = 0;
    int16_t current_buffer = 0;
    int16_t g_NumBuffer = 1;
    int record_set_lookups = 0;  // GetRecordSet calls by table, for the cache's tests

    std::vector<AreaKeyFacts> area_keys;  // by table

    int16_t g_Ilin = 1;  // current table; the company registry by default
    bool g_NoBtrError = false;

    StorageEngine* engine = nullptr;
    ForcedDataSource* forced = nullptr;
};

// Inline: every record call asks for it dozens of times.
inline StorageState& StorageGlobals() {
    static StorageState state;
    return state;
}

// Forgets catalogue, vector tables, record sets and switches. For tests.
void ResetStorageState();

}  // namespace ctb
