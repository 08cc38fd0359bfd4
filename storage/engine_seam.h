// What the area layer needs from key forming and the file engine, which are built on top of
// it. The engine registers its implementation with SetStorageEngine; until then the
// operations that read records report kNoEngine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

// Status returned by area operations that need the file engine when none is registered.
constexpr int16_t kNoEngine = -1;

class StorageEngine {
  public:
    virtual ~StorageEngine() = default;
    // The formed key value of the current table (g_Ilin) for a new record; empty for keys
    // other than 1.
    virtual std::string FormKeyPrefix(int key_number) = 0;
    // The parent part of a key text of the current table.
    virtual std::string KeyParentPart(std::string_view key) = 0;
    // Fetches the current table's record for its formed key; true when not found.
    virtual bool GetKeyRecord(int key_number) = 0;
    // Reads of the current table into its area; positions are 4-byte texts.
    virtual int16_t BtrGetDirect(std::string_view position) = 0;
    virtual int16_t BtrGetEqual(std::string* position, int key_number, std::string* key) = 0;
    virtual int16_t BtrGetGreaterOrEqual(std::string* position, int key_number,
                                         std::string_view key_in, std::string* key_out) = 0;
    // Key-only reads: the area is not touched.
    virtual int16_t BtrKeyGetEqual(int key_number, std::string* key) = 0;
    virtual int16_t BtrKeyGetGreaterOrEqual(int key_number, std::string* key) = 0;
    virtual int16_t TabInsert() = 0;
    virtual bool FileOpen(int file) = 0;
    virtual int16_t BtrCreate(int file) = 0;
    virtual int16_t BtrOpen(int file, int mode) = 0;
    virtual int16_t BtrClose(int file) = 0;
};

// Not owned; nullptr unregisters.
void SetStorageEngine(StorageEngine* engine);
StorageEngine* CurrentStorageEngine();

}  // namespace ctb
