// The archive-definition compiler: reads the readable definition sources of the archive
// families (defs/src/*.def) and writes the files the program loads at start: FIL_, IND_,
// TAB_ and CMB_<family>.XML and VET_, ILI_<family>.TAB.
//
// Source format (one statement per line, "#" starts a comment, tokens are separated by blanks,
// a value with blanks is written in double quotes):
//
//   family BIL
//   file 1 name=ANAGDITT.DAT path=TAB db=2 descr="Anagrafica ditte"
//   key 1 13/4              segments POS/LEN[/ATTR[/TYPE]]; POS is 1-based
//   table 1 file=1 parent=0 len=6400 def=0 descr="Anagrafica ditte"
//   @0 + STATO text 1       a field: [@offset] number|+ name type [length] [decimals]
//   repeat 7..257 @22 IMP$$$ text 12      fields 7 to 257, "$$$" = the field number
//   repeat 12x FLG$$ text 1                twelve fields numbered with "+"
//   combo 8 check=0 values="0|1|2" field="Tipo" table="Anagrafica ditte"
//
// A field without "@" follows the previous one; "+" takes the lowest number no other field
// of the table claims. Types: text, date, memo, ctext (length given), int, cint, long,
// single, double, dround (decimals optional). "like=T" on a table copies the fields of table
// T, which must come earlier.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ctb::defc {

struct Segment {
    int pos = 0;  // 1-based
    int len = 0;
    int attr = 0;
    int type = 0;
};

struct Key {
    int id = 0;
    std::vector<Segment> segments;
};

struct File {
    int id = 0;
    std::string name;
    std::string path;
    int db = 0;
    int page = 4096;
    int open = 0;
    std::string comp = "N";
    std::string var = "N";
    std::string descr;
    std::vector<Key> keys;
    int reclen = 0;  // computed: the longest table of the file
    int line = 0;
};

struct Field {
    int number = 0;
    std::string name;
    int type = 0;  // vector-table code, combo fields + 100
    int len = 0;
    int dec = 0;
    int offset = 0;
};

struct Combo {
    int field = 0;
    std::string check = "0";
    std::string values;
    std::string descr_field;
    std::string descr_table;
};

struct Table {
    int id = 0;
    int file = 0;
    int parent = 0;
    int len = 0;
    int def = 0;
    int maxmov = 0;
    std::string txt = "N";
    int memo = 0;
    std::string skipcmb = "N";
    std::string racc;
    bool has_racc = false;
    std::string descr;
    std::vector<Field> fields;  // in field-number order after Compile
    std::vector<Combo> combos;
    int line = 0;
};

struct Family {
    std::string code;
    std::string source;  // path, for messages
    std::vector<File> files;
    std::vector<Table> tables;  // in source order
};

// Parses one source text. On failure returns false and sets *error to a message naming the
// source, the line and the table or field concerned.
bool Parse(const std::string& text, const std::string& source, Family* family, std::string* error);

// Checks the families together (table and file numbers are shared by all of them), numbers
// the fields, sorts them and computes the record lengths of the files. Refuses overlapping
// fields, fields and key segments beyond the record, a table or file defined twice, a parent
// defined after its child, a table on an unknown file and field numbers with gaps.
bool Compile(std::vector<Family>* families, std::string* error);

// The compiled files of one family, by file name.
std::map<std::string, std::string> Emit(const Family& family);

// Vector-table type code of a type word, 0 when unknown.
int TypeCode(const std::string& word);

}  // namespace ctb::defc
