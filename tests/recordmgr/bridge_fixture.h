// A small catalogue and helpers for driving the record manager the way the file engine does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "recordmgr/dbbridge.h"
#include "tests/support/test_home.h"

namespace ctb::recordmgr::test {

// File 1: archive file of 20-byte records; key 1 = bytes 1-4, text, case-insensitive, unique;
// key 2 = bytes 5-6, signed integer, duplicates. File 2: temporary file, key 1 = bytes 1-4 with
// duplicates; file 3 is file 2 private to each process.
class TestSpecs : public FileSpecSource {
  public:
    TestSpecs();
    bool FindFileSpec(int file_number, FileSpec* layout) const override;
    std::map<int, FileSpec> files;
};

// A 20-byte record of file 1: code (4 bytes), number (int16), text.
std::string Rec(const std::string& code, int16_t number, const std::string& text = "");
std::string CodeOf(const std::string& rec);
int16_t NumberOf(const std::string& rec);
std::string Int16Key(int16_t v);

// One open position block and the calls the engine makes with it.
struct Block {
    explicit Block(DbBridge* b) : bridge(b) {}
    DbBridge* bridge;
    std::string pb;
    std::string rec;  // last record read
    std::string key;  // last key returned

    int16_t Open(int file, int16_t mode = OpenMode::kNormal);
    int16_t Insert(const std::string& record, int key_no = 0);
    int16_t Get(int16_t op, int key_no, const std::string& key_in = "");
    int16_t Update(const std::string& record, int key_no = 0);
    int16_t Delete(int key_no = 0);
    int16_t Direct(uint32_t pos, int key_no, int16_t bias = 0);
    int16_t Unlock(int key_no = -2);
    int16_t Close();
    uint32_t Position() const;
};

// Runs with drive C mapped to a temporary folder; the database is C:\STUDIO\DB\cvstudio.sqlite.
class BridgeTest : public ctb::test::HomeTest {
  protected:
    // A bridge on the test database, initialized, with both files created.
    std::unique_ptr<DbBridge> NewBridge(const std::string& num_arc = "B-01012023-31122023",
                                        int16_t user = 1);
    std::string DbPath() const { return drive_c_ + "/STUDIO/DB/cvstudio.sqlite"; }

    TestSpecs layouts_;
};

}  // namespace ctb::recordmgr::test
