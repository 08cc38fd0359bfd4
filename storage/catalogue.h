// The file-definition catalogue: the record files, keys, key segments, table tree and combo
// descriptors of the archive families, loaded from FIL_, IND_, TAB_ and CMB_<family>.XML.
// Every array is 0-based with element 0 unused, so an empty array has upper bound 0. Text
// members are fixed-width (left-aligned, blank-padded, cut), as the files hold them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctb {

struct DesFile {
    std::string ID;    // width 3, "001"
    int16_t DB = 0;    // database bit mask
    std::string NAME;  // width 12, name pattern
    std::string COMP;  // width 1, upper case
    std::string VAR;   // width 1, upper case
    int16_t KEY = 0;   // number of keys
    int16_t PAGE = 0;
    int16_t RECLEN = 0;  // buffer length for reads
    int16_t FIXLEN = 0;
    int16_t SEGCOUNT = 0;  // SEG elements of the file in the IND_ document
    std::string PATH;      // width 3, folder kind: TAB, ARC, TMP, DB_, OLD, CCI, ...
    int16_t OPEN = 0;      // open mode that replaces the caller's when non-zero
    char ACTV = 0;
    char MINV = 0;
    bool CHKV = false;
    std::string YEAR_DB;     // width 4
    std::string PREFIX_TAB;  // width 3
};

struct DesKey {
    std::string ID;  // width 7: file (3) + key (2) + "00"
    int16_t SEGS = 0;
    int16_t KEYLEN = 0;  // sum of the segments' LEN
};

struct DesSeg {
    std::string ID;   // width 7: file (3) + key (2) + segment (2)
    int16_t POS = 0;  // 1-based byte position in the record
    int16_t LEN = 0;
    int16_t ATTR = 0;  // 1 = duplicates allowed, 0x20 = case-insensitive
    int16_t TYPE = 0;  // 0 text, 1 integer, 2 float, 14 unsigned binary, 99 text
};

struct TreeNode {
    int16_t FILE = 0;  // 0 = free slot
    int16_t DB = 0;
    int16_t FIRSTCHILD = 0;
    int16_t PADRE = 0;
    int16_t NEXT = 0;
    int16_t PREV = 0;
    int16_t LEN = 0;
    std::string DEF;  // width 2, raw: 2 custom key segment, 4 movement segment, 8 movement table
    int16_t MAXMOV = 0;
    std::string TXT;  // width 1, "Y" = text table
    int16_t T_MEMO = 0;
    std::string SKIPCMBVALUE;  // width 1
    std::string ID_RACC;       // custom key prefix; empty when the attribute is absent
};

struct DesCombo {
    std::string KEY;         // width 6: table (3) + field (3)
    std::string FIELDNAME;   // width 20
    std::string DESCRFIELD;  // width 40
    std::string DESCRTABLE;  // width 40
    int16_t FIELDTYPE = 0;
    std::string DISABLECHECK;         // width 1, "0" = values are checked
    std::vector<std::string> VALUES;  // record bytes of the admitted values
};

// Loads the family's definitions from drive + program folder + "\" (an empty drive means the
// current drive), then the message file of that folder. The first call of the run empties the
// catalogue and the position-block array; later calls append. A missing or unparsable
// definition file or a table number loaded twice shows its text with the critical icon and
// ends the program through ShutdownProgram.
void LoadCatalogue(std::string_view family, std::string_view drive);

// The loader proper, without the message file: loads from `folder` (ending in "\") and
// returns false with the failure text in *error; what was loaded before stays.
bool LoadCatalogueFrom(std::string_view folder, std::string_view family, std::string* error);

bool CatalogueInitialised();

// Copies element n into the current descriptor of its kind; n above the upper bound reports
// the range error and leaves the current descriptor unchanged.
void GetDesFile(int n);
void GetDesKey(int n);
void GetDesSeg(int n);
const DesFile& CurrentDesFile();
const DesKey& CurrentDesKey();
const DesSeg& CurrentDesSeg();

int FileUpperBound();
int KeyUpperBound();
int SegUpperBound();
int TableUpperBound();
int ComboUpperBound();

// Table-tree accessors; out of range they report message 90042 and return the neutral value.
int16_t NRTABIDX(int table);  // the table's file
int16_t NRTABMEMO(int table);
std::string SKIPCMBVALUE(int table);
bool TABMOV(int table);       // DEF has 4 or 8
bool IsTextTable(int table);  // TXT is "Y"
bool IsDef8Table(int table);  // DEF has 8
int16_t NRTABLEN(int table);
int16_t GETPADRE(int table);
int16_t GETFLAGKEY(int table);  // numeric value of DEF

// Message 90042 with the label and the index.
void CatalogueRangeError(std::string_view label, int index);

// Key and segment descriptors by ID (file, key[, segment]); nullptr when not loaded.
const DesKey* FindDesKey(int file, int key);
const DesSeg* FindDesSeg(int file, int key, int segment);
// The combo descriptor of a table and field index, by bisection; nullptr when none.
const DesCombo* FindCombo(int table, int field);

}  // namespace ctb
