/*
 * Turns text definitions of record files, keys, tables and fields into the XML documents and
 * binary vector tables the program reads. Parse feeds each line to a Parser that appends to one
 * Family; the Parser keeps a pointer to the open table and the next free byte offset, so fields
 * without an @offset follow one another. Compile then checks all families together, because file
 * and table numbers must be unique across them. It also numbers the unnumbered fields, checks
 * layouts, combos and keys, and sets each file's record length to its longest table. Emit relies
 * on that work and must run after Compile: it writes the FIL, IND, TAB and CMB XML documents and
 * the VET and ILI tables of one family.
 */
#include "defs/defc.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace ctb::defc {
namespace {

// ---- Tokens ---------------------------------------------------------------------------------

std::vector<std::string> Tokens(const std::string& line) {
    // Splits on spaces, tabs and carriage returns. Double quotes toggle a quoted span and are
    // dropped, so descr="two words" becomes the single token descr=two words. An unquoted # ends
    // the line.
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // Setting any on a quote keeps "" as an empty token instead of dropping it.
            any = true;
        } else if (!quoted && c == '#') {
            break;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

// Only an optional leading minus followed by digits passes, so "12a", "+3" and "-" are rejected
// before std::stoi sees them; std::stoi still throws on values outside the int range.
bool ToInt(const std::string& s, int* v) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    *v = std::stoi(s);
    return true;
}

// key=value options of a statement.
struct Options {
    // A repeated name keeps its last value, because ReadOptions assigns by name.
    std::map<std::string, std::string> values;
    bool Has(const std::string& k) const { return values.count(k) != 0; }
    std::string Text(const std::string& k, const std::string& def = "") const {
        auto it = values.find(k);
        return it == values.end() ? def : it->second;
    }
};

// Left-pads with zeros and never truncates: Pad(7, 3) gives "007" and Pad(1234, 3) gives "1234".
std::string Pad(int v, int width) {
    std::string s = std::to_string(v);
    return s.size() >= static_cast<size_t>(width) ? s : std::string(width - s.size(), '0') + s;
}

std::string FieldLabel(const Table& t, const Field& f) {
    return "table " + std::to_string(t.id) + " field " + std::to_string(f.number) + " (" + f.name +
           ")";
}

// ---- Parser ---------------------------------------------------------------------------------

class Parser {
  public:
    Parser(const std::string& source, Family* family) : source_(source), fam_(family) {}

    // Dispatches on the first word. A field line starts with "+", an @offset or a digit. Blank and
    // comment-only lines succeed without effect.
    bool Line(int n, const std::string& text) {
        line_ = n;
        std::vector<std::string> tok = Tokens(text);
        if (tok.empty()) return true;
        const std::string& w = tok[0];
        // Needs exactly one word after family; the comma expression stores the code and yields
        // true.
        if (w == "family") return tok.size() == 2 ? (fam_->code = tok[1], true) : Fail("family");
        if (w == "file") return FileStatement(tok);
        if (w == "key") return KeyStatement(tok);
        if (w == "table") return TableStatement(tok);
        if (w == "repeat") return RepeatStatement(tok);
        if (w == "combo") return ComboStatement(tok);
        if (w == "+" || w[0] == '@' || (w[0] >= '0' && w[0] <= '9')) return FieldStatement(tok);
        return Fail("unknown statement '" + w + "'");
    }

    std::string error;

  private:
    // Always returns false, so callers can write return Fail(...). The message carries source:line
    // and, if a table is open, its number.
    bool Fail(const std::string& what) {
        error = source_ + ":" + std::to_string(line_) + ": " + what;
        if (table_ != nullptr) error += " (table " + std::to_string(table_->id) + ")";
        return false;
    }

    // Every token from `from` on must contain '='. The value is everything after the first '=', so
    // descr=a=b stores "a=b".
    bool ReadOptions(const std::vector<std::string>& tok, size_t from, Options* o) {
        for (size_t i = from; i < tok.size(); ++i) {
            const size_t eq = tok[i].find('=');
            if (eq == std::string::npos) return Fail("expected name=value, got '" + tok[i] + "'");
            o->values[tok[i].substr(0, eq)] = tok[i].substr(eq + 1);
        }
        return true;
    }

    // An absent optional option leaves *v at its prior value and succeeds.
    bool IntOption(const Options& o, const std::string& k, int* v, bool required) {
        if (!o.Has(k)) return required ? Fail("missing " + k + "=") : true;
        return ToInt(o.Text(k), v) ? true : Fail("bad number in " + k + "=");
    }

    // The path must be exactly three characters. Clearing table_ means the key lines that follow
    // attach to this file, and field lines are refused until a table statement opens a table.
    bool FileStatement(const std::vector<std::string>& tok) {
        File f;
        f.line = line_;
        Options o;
        if (tok.size() < 2 || !ToInt(tok[1], &f.id) || f.id <= 0) return Fail("bad file number");
        if (!ReadOptions(tok, 2, &o)) return false;
        f.name = o.Text("name");
        f.path = o.Text("path");
        f.comp = o.Text("comp", "N");
        f.var = o.Text("var", "N");
        f.descr = o.Text("descr");
        if (f.name.empty() || f.path.size() != 3) return Fail("file needs name= and path=");
        if (!IntOption(o, "db", &f.db, true) || !IntOption(o, "page", &f.page, false) ||
            !IntOption(o, "open", &f.open, false))
            return false;
        fam_->files.push_back(f);
        table_ = nullptr;
        return true;
    }

    // Keys attach to the last file, and only while no table is open, that is, right after the file
    // statement or other keys. Each segment is pos/len[/attr[/type]]: "1/6" sets pos 1 and len 6
    // and leaves attr and type as Segment's defaults, while a fifth part fails.
    bool KeyStatement(const std::vector<std::string>& tok) {
        if (fam_->files.empty() || table_ != nullptr) return Fail("key outside a file");
        Key k;
        if (tok.size() < 3 || !ToInt(tok[1], &k.id) || k.id <= 0 || k.id > 99)
            return Fail("bad key statement");
        for (size_t i = 2; i < tok.size(); ++i) {
            Segment s;
            int* parts[] = {&s.pos, &s.len, &s.attr, &s.type};
            std::stringstream ss(tok[i]);
            std::string piece;
            int n = 0;
            while (std::getline(ss, piece, '/')) {
                if (n >= 4 || !ToInt(piece, parts[n])) return Fail("bad segment '" + tok[i] + "'");
                ++n;
            }
            // pos is one-based; CheckKeys measures the segment from pos-1.
            if (n < 2 || s.pos <= 0 || s.len <= 0) return Fail("bad segment '" + tok[i] + "'");
            k.segments.push_back(s);
        }
        File& f = fam_->files.back();
        for (const Key& other : f.keys)
            if (other.id == k.id) return Fail("key " + std::to_string(k.id) + " defined twice");
        f.keys.push_back(k);
        return true;
    }

    // Ids run from 1 to 999 to match the 999 entries EmitVectors writes to ILI.
    bool TableStatement(const std::vector<std::string>& tok) {
        Table t;
        t.line = line_;
        Options o;
        if (tok.size() < 2 || !ToInt(tok[1], &t.id) || t.id <= 0 || t.id > 999)
            return Fail("bad table number");
        // Cleared before the options are read, so errors in this statement are not labelled with
        // the previous table.
        table_ = nullptr;
        if (!ReadOptions(tok, 2, &o)) return false;
        if (!IntOption(o, "file", &t.file, true) || !IntOption(o, "parent", &t.parent, true) ||
            !IntOption(o, "len", &t.len, true) || !IntOption(o, "def", &t.def, false) ||
            !IntOption(o, "maxmov", &t.maxmov, false) || !IntOption(o, "memo", &t.memo, false))
            return false;
        t.txt = o.Text("txt", "N");
        t.skipcmb = o.Text("skipcmb", "N");
        t.descr = o.Text("descr");
        if (o.Has("racc")) t.racc = o.Text("racc"), t.has_racc = true;
        // Copies the fields, offsets included, of an earlier table of this family. next_offset_ is
        // still reset to 0 below, so fields added after the copy start at offset 0 unless placed
        // with @.
        if (o.Has("like")) {
            int like = 0;
            if (!IntOption(o, "like", &like, true)) return false;
            const Table* src = nullptr;
            for (const Table& e : fam_->tables)
                if (e.id == like) src = &e;
            if (src == nullptr)
                return Fail("like=" + std::to_string(like) + " names no earlier table");
            t.fields = src->fields;
        }
        fam_->tables.push_back(t);
        // table_ points into fam_->tables. The next table statement clears it before it pushes,
        // and a file statement clears it too.
        table_ = &fam_->tables.back();
        next_offset_ = 0;
        return true;
    }

    // type [len] [dec] starting at tok[i]
    bool ReadType(const std::vector<std::string>& tok, size_t i, Field* f) {
        // The base type is type % 100, so combo types 101 and 106 are sized like 1 and 6. text,
        // date and memo need a length. The others have fixed sizes: int 2, long and single 4,
        // double and dround 8. An extra number on a fixed-size type means decimals, allowed only
        // on single, double and dround: "double 2" gives len 8 and dec 2, while "int 2" fails.
        if (i >= tok.size()) return Fail("missing field type");
        f->type = TypeCode(tok[i]);
        if (f->type == 0) return Fail("unknown type '" + tok[i] + "'");
        const int base = f->type % 100;
        const bool sized = base == 1 || base == 11 || base == 12;
        int extra1 = -1, extra2 = -1;
        if (i + 1 < tok.size() && !ToInt(tok[i + 1], &extra1)) return Fail("bad length");
        if (i + 2 < tok.size() && !ToInt(tok[i + 2], &extra2)) return Fail("bad decimals");
        if (i + 3 < tok.size()) return Fail("too many words in field");
        if (sized) {
            if (extra1 <= 0) return Fail("type " + tok[i] + " needs a length");
            f->len = extra1;
        } else {
            f->len = (base == 6) ? 2 : (base == 9 || base == 7) ? 4 : 8;
            if (extra1 >= 0) f->dec = extra1;
            if (extra2 >= 0) return Fail("too many words in field");
            if (extra1 >= 0 && base != 7 && base != 8 && base != 28)
                return Fail("decimals only for single and double fields");
        }
        return true;
    }

    bool AddField(Field f, bool placed) {
        // Unplaced fields start where the previous field ended, and a placed field moves the
        // cursor to its own end. Fields of length 8 then 4 land at offsets 0 and 8; after an @20
        // field of length 2, the next unplaced field starts at 22.
        if (!placed) f.offset = next_offset_;
        next_offset_ = f.offset + f.len;
        table_->fields.push_back(f);
        return true;
    }

    // The syntax is [@offset] number|+ name type [len] [dec]. "+" leaves number 0 for NumberFields
    // to fill.
    bool FieldStatement(const std::vector<std::string>& tok) {
        if (table_ == nullptr) return Fail("field outside a table");
        size_t i = 0;
        Field f;
        bool placed = false;
        if (tok[i][0] == '@') {
            if (!ToInt(tok[i].substr(1), &f.offset)) return Fail("bad offset " + tok[i]);
            placed = true;
            ++i;
        }
        if (i >= tok.size()) return Fail("missing field number");
        if (tok[i] == "+") {
            f.number = 0;
        } else if (!ToInt(tok[i], &f.number) || f.number <= 0) {
            return Fail("bad field number '" + tok[i] + "'");
        }
        ++i;
        if (i >= tok.size()) return Fail("missing field name");
        f.name = tok[i++];
        if (!ReadType(tok, i, &f)) return false;
        return AddField(f, placed);
    }

    static std::string Named(const std::string& pattern, int index) {
        // A run of $ becomes the index zero-padded to the run's width: "AMT$$" with 3 gives
        // "AMT03". Without $ the index is appended: "AMT" gives "AMT3".
        const size_t a = pattern.find('$');
        if (a == std::string::npos) return pattern + std::to_string(index);
        size_t b = a;
        while (b < pattern.size() && pattern[b] == '$') ++b;
        return pattern.substr(0, a) + Pad(index, static_cast<int>(b - a)) + pattern.substr(b);
    }

    // "Nx" makes N unnumbered copies with indexes 1..N, and "a..b" makes copies numbered a to b.
    // Only the first copy uses the @offset; the others follow contiguously. For example, "repeat
    // 3x @10 V$ int" gives V1 at 10, V2 at 12 and V3 at 14.
    bool RepeatStatement(const std::vector<std::string>& tok) {
        if (table_ == nullptr) return Fail("repeat outside a table");
        if (tok.size() < 4) return Fail("short repeat");
        int first = 0, last = 0;
        bool numbered = true;
        const std::string& range = tok[1];
        if (!range.empty() && range.back() == 'x') {
            numbered = false;
            if (!ToInt(range.substr(0, range.size() - 1), &last) || last <= 0)
                return Fail("bad repeat count");
            first = 1;
        } else {
            const size_t dots = range.find("..");
            if (dots == std::string::npos || !ToInt(range.substr(0, dots), &first) ||
                !ToInt(range.substr(dots + 2), &last) || first <= 0 || last < first)
                return Fail("bad repeat range '" + range + "'");
        }
        size_t i = 2;
        Field proto;
        bool placed = false;
        if (tok[i][0] == '@') {
            if (!ToInt(tok[i].substr(1), &proto.offset)) return Fail("bad offset " + tok[i]);
            placed = true;
            ++i;
        }
        const std::string pattern = tok[i++];
        if (!ReadType(tok, i, &proto)) return false;
        for (int n = first; n <= last; ++n) {
            Field f = proto;
            f.number = numbered ? n : 0;
            f.name = Named(pattern, n);
            AddField(f, placed && n == first);
        }
        return true;
    }

    // check defaults to "0". Whether the field number names a combo field of the table is checked
    // only later, in CheckCombos during Compile.
    bool ComboStatement(const std::vector<std::string>& tok) {
        if (table_ == nullptr) return Fail("combo outside a table");
        Combo c;
        Options o;
        if (tok.size() < 2 || !ToInt(tok[1], &c.field)) return Fail("bad combo field");
        if (!ReadOptions(tok, 2, &o)) return false;
        c.check = o.Text("check", "0");
        c.values = o.Text("values");
        c.descr_field = o.Text("field");
        c.descr_table = o.Text("table");
        table_->combos.push_back(c);
        return true;
    }

    std::string source_;
    Family* fam_;
    // table_ is the open table, or null; next_offset_ is the byte just past the last field added
    // to it.
    Table* table_ = nullptr;
    int line_ = 0;
    int next_offset_ = 0;
};

// ---- Checks ---------------------------------------------------------------------------------

bool NumberFields(Table* t, std::string* error) {
    // Explicit numbers must be unique. Unnumbered fields then take the lowest free numbers in file
    // order: explicit 1 and 3 plus two "+" fields give 2 and 4. The fields are finally sorted by
    // number.
    std::set<int> claimed;
    for (const Field& f : t->fields) {
        if (f.number == 0) continue;
        if (!claimed.insert(f.number).second) {
            *error = FieldLabel(*t, f) + ": field number used twice";
            return false;
        }
    }
    int next = 1;
    for (Field& f : t->fields) {
        if (f.number != 0) continue;
        while (claimed.count(next) != 0) ++next;
        f.number = next;
        claimed.insert(next);
    }
    const int count = static_cast<int>(t->fields.size());
    // All count numbers are now unique and positive, so the largest equals count exactly when they
    // run 1..count. Otherwise the smallest missing number is reported: numbers 1, 2 and 5 report
    // field 3.
    if (!claimed.empty() && *claimed.rbegin() != count) {
        int missing = 1;
        while (claimed.count(missing) != 0) ++missing;
        *error = "table " + std::to_string(t->id) + ": field " + std::to_string(missing) +
                 " is missing (field numbers must run from 1 without gaps)";
        return false;
    }
    std::sort(t->fields.begin(), t->fields.end(),
              [](const Field& a, const Field& b) { return a.number < b.number; });
    return true;
}

// Each field must lie inside the record. Its length and decimals must each fit the single byte VET
// gives them, and offset*2 must fit a 16-bit slot, so the offset can be at most 16383.
bool CheckLayout(const Table& t, std::string* error) {
    std::vector<const Field*> by_offset;
    for (const Field& f : t.fields) {
        if (f.offset < 0 || f.offset + f.len > t.len) {
            *error = FieldLabel(t, f) + ": bytes " + std::to_string(f.offset) + ".." +
                     std::to_string(f.offset + f.len - 1) + " lie beyond the record length " +
                     std::to_string(t.len);
            return false;
        }
        if (f.len > 255 || f.dec > 255 || f.offset * 2 > 32767) {
            *error =
                FieldLabel(t, f) + ": length, decimals or offset too large for the vector table";
            return false;
        }
        by_offset.push_back(&f);
    }
    // After sorting by offset, only neighbours need comparing: if any two fields overlap, some
    // adjacent pair overlaps too.
    std::sort(by_offset.begin(), by_offset.end(),
              [](const Field* a, const Field* b) { return a->offset < b->offset; });
    for (size_t i = 1; i < by_offset.size(); ++i) {
        const Field& a = *by_offset[i - 1];
        const Field& b = *by_offset[i];
        if (a.offset + a.len > b.offset) {
            *error = FieldLabel(t, b) + " at offset " + std::to_string(b.offset) + " overlaps " +
                     "field " + std::to_string(a.number) + " (" + a.name + ") at offset " +
                     std::to_string(a.offset) + " length " + std::to_string(a.len);
            return false;
        }
    }
    return true;
}

// A combo must name a field whose type is in the 100s (ctext or cint) and must list admitted
// values. Field numbers are unique by now, because Compile runs NumberFields first.
bool CheckCombos(const Table& t, std::string* error) {
    for (const Combo& c : t.combos) {
        const Field* f = nullptr;
        for (const Field& e : t.fields)
            if (e.number == c.field) f = &e;
        if (f == nullptr || f->type < 100 || f->type >= 200) {
            *error = "table " + std::to_string(t.id) + " combo " + std::to_string(c.field) +
                     ": the field is not a combo field of the table";
            return false;
        }
        if (c.values.empty()) {
            *error = "table " + std::to_string(t.id) + " combo " + std::to_string(c.field) +
                     ": no admitted values";
            return false;
        }
    }
    return true;
}

// Segments are one-based: pos 1 with len 6 covers bytes 0..5. Every table on the file, not just
// the longest, must be at least 6 bytes long.
bool CheckKeys(const File& f, const std::vector<const Table*>& tables, std::string* error) {
    for (const Key& k : f.keys) {
        for (size_t s = 0; s < k.segments.size(); ++s) {
            const Segment& seg = k.segments[s];
            for (const Table* t : tables) {
                if (seg.pos - 1 + seg.len <= t->len) continue;
                *error = "table " + std::to_string(t->id) + ": key " + std::to_string(k.id) +
                         " segment " + std::to_string(s + 1) + " of file " + std::to_string(f.id) +
                         " (bytes " + std::to_string(seg.pos - 1) + ".." +
                         std::to_string(seg.pos - 2 + seg.len) +
                         ") lies beyond the record length " + std::to_string(t->len);
                return false;
            }
        }
    }
    return true;
}

// ---- Output ---------------------------------------------------------------------------------

std::string XmlText(const pugi::xml_document& doc) {
    std::ostringstream out;
    // Indents with two spaces and encodes as UTF-8.
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void Attr(pugi::xml_node n, const char* name, const std::string& v) {
    n.append_attribute(name) = v.c_str();
}
void Attr(pugi::xml_node n, const char* name, int v) {
    n.append_attribute(name) = std::to_string(v).c_str();
}

// RECLEN and FIXLEN both take the reclen set by Compile; ACTV, MINV, CHKV, YEAR_DB and PREFIX_TAB
// are written as constants.
std::string EmitFil(const Family& fam) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("FILES");
    Attr(root, "FAMILY", fam.code);
    for (const File& f : fam.files) {
        pugi::xml_node n = root.append_child("FILE");
        Attr(n, "ID", Pad(f.id, 3));
        Attr(n, "DB", f.db);
        Attr(n, "NAME", f.name);
        Attr(n, "COMP", f.comp);
        Attr(n, "VAR", f.var);
        Attr(n, "KEY", static_cast<int>(f.keys.size()));
        Attr(n, "PAGE", f.page);
        Attr(n, "RECLEN", f.reclen);
        Attr(n, "FIXLEN", f.reclen);
        Attr(n, "PATH", f.path);
        Attr(n, "OPEN", f.open);
        Attr(n, "ACTV", 0);
        Attr(n, "MINV", 0);
        Attr(n, "CHKV", "N");
        Attr(n, "YEAR_DB", "");
        Attr(n, "PREFIX_TAB", "");
        Attr(n, "DESCR", f.descr);
    }
    return XmlText(doc);
}

std::string EmitInd(const Family& fam) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("INDEXES");
    Attr(root, "FAMILY", fam.code);
    for (const File& f : fam.files) {
        pugi::xml_node fn = root.append_child("FILE");
        Attr(fn, "ID", Pad(f.id, 3));
        for (const Key& k : f.keys) {
            pugi::xml_node kn = fn.append_child("KEY");
            Attr(kn, "ID", Pad(k.id, 2));
            for (size_t s = 0; s < k.segments.size(); ++s) {
                pugi::xml_node sn = kn.append_child("SEG");
                // Segment ids come from their order in the key: 01, 02, and so on.
                Attr(sn, "ID", Pad(static_cast<int>(s + 1), 2));
                Attr(sn, "POS", k.segments[s].pos);
                Attr(sn, "LEN", k.segments[s].len);
                Attr(sn, "ATTR", k.segments[s].attr);
                Attr(sn, "TYPE", k.segments[s].type);
            }
        }
    }
    return XmlText(doc);
}

const File* FindFile(const Family& fam, int id) {
    for (const File& f : fam.files)
        if (f.id == id) return &f;
    return nullptr;
}

std::string EmitTab(const Family& fam) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("TABLES");
    Attr(root, "FAMILY", fam.code);
    for (const Table& t : fam.tables) {
        pugi::xml_node n = root.append_child("TAB");
        Attr(n, "ID", Pad(t.id, 3));
        Attr(n, "FILE", t.file);
        // Dereferenced without a check; Compile has already rejected any table whose file is not
        // in this family.
        Attr(n, "DB", FindFile(fam, t.file)->db);
        Attr(n, "PADRE", t.parent);
        Attr(n, "LEN", t.len);
        Attr(n, "DEF", t.def);
        Attr(n, "MAXMOV", t.maxmov);
        Attr(n, "TXT", t.txt);
        Attr(n, "T_MEMO", t.memo);
        Attr(n, "SKIPCMBVALUE", t.skipcmb);
        if (t.has_racc) Attr(n, "ID_RACC", t.racc);
        Attr(n, "DESCR", t.descr);
        // Field names for the support tools; the program itself reads the vector tables.
        for (const Field& f : t.fields) {
            pugi::xml_node c = n.append_child("CAMPO");
            Attr(c, "IP", Pad(f.number, 3));
            Attr(c, "NOME", f.name);
            Attr(c, "TIPO", f.type);
            Attr(c, "LEN", f.len);
            Attr(c, "DEC", f.dec);
            Attr(c, "POS", f.offset);
        }
    }
    return XmlText(doc);
}

std::string EmitCmb(const Family& fam) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("COMBOS");
    Attr(root, "FAMILY", fam.code);
    for (const Table& t : fam.tables) {
        for (const Combo& c : t.combos) {
            // f is non-null, because CheckCombos in Compile found this field. FieldType drops the
            // combo hundreds: 101 is written as 1.
            const Field* f = nullptr;
            for (const Field& e : t.fields)
                if (e.number == c.field) f = &e;
            pugi::xml_node n = root.append_child("Combo");
            Attr(n, "Ilin", Pad(t.id, 3));
            Attr(n, "Ip", Pad(c.field, 3));
            Attr(n, "FieldName", f->name);
            Attr(n, "DescrField", c.descr_field);
            Attr(n, "DescrTable", c.descr_table);
            Attr(n, "FieldType", f->type % 100);
            Attr(n, "DisableCheck", c.check);
            Attr(n, "Values", c.values);
        }
    }
    return XmlText(doc);
}

// Little-endian, low byte first: PutI16(300) writes 0x2C then 0x01.
void PutI16(std::string* out, int v) {
    out->push_back(static_cast<char>(v & 0xff));
    out->push_back(static_cast<char>((v >> 8) & 0xff));
}
void PutI32(std::string* out, int v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// VET: record 0 is a placeholder so that start 0 in the index can mean "no table".
void EmitVectors(const Family& fam, std::string* vet, std::string* ili) {
    // VET is a run of 8-byte records: a zero byte, the field number (2 bytes), type, len, dec and
    // offset*2 (2 bytes). This assign writes the placeholder record 0. ILI holds 999 pairs of
    // start record and count, indexed by table id minus 1; for example, a first table of 3 fields
    // gets start 1 and count 3, and the next table starts at record 4.
    vet->assign(8, '\0');
    std::vector<std::pair<int, int>> index(999, {0, 0});
    int record = 1;
    for (const Table& t : fam.tables) {
        index[t.id - 1] = {t.fields.empty() ? 0 : record, static_cast<int>(t.fields.size())};
        for (const Field& f : t.fields) {
            vet->push_back('\0');
            PutI16(vet, f.number);
            vet->push_back(static_cast<char>(f.type));
            vet->push_back(static_cast<char>(f.len));
            vet->push_back(static_cast<char>(f.dec));
            PutI16(vet, f.offset * 2);
            ++record;
        }
    }
    ili->clear();
    for (const auto& [start, count] : index) {
        PutI32(ili, start);
        PutI32(ili, count);
    }
}

}  // namespace

// Returns 0 for an unknown word, which ReadType rejects. Codes over 100 mark combo fields.
int TypeCode(const std::string& word) {
    static const std::map<std::string, int> kTypes = {
        {"text", 1},   {"date", 11},  {"memo", 12},   {"int", 6},     {"long", 9},
        {"single", 7}, {"double", 8}, {"dround", 28}, {"ctext", 101}, {"cint", 106},
    };
    auto it = kTypes.find(word);
    return it == kTypes.end() ? 0 : it->second;
}

// Lines are numbered from 1 for messages, and parsing stops at the first failing line. The source
// is stored for Compile's messages. The family is appended to, not cleared.
bool Parse(const std::string& text, const std::string& source, Family* family, std::string* error) {
    family->source = source;
    Parser p(source, family);
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (!p.Line(++n, line)) {
            *error = p.error;
            return false;
        }
    }
    // A text with valid lines but no family statement still fails.
    if (family->code.empty()) {
        *error = source + ": no family statement";
        return false;
    }
    return true;
}

bool Compile(std::vector<Family>* families, std::string* error) {
    // file_owner and tables_seen span all families, so file and table ids must be unique across
    // them.
    std::map<int, std::string> file_owner;
    std::set<int> tables_seen;
    for (Family& fam : *families) {
        for (const File& f : fam.files) {
            if (!file_owner.emplace(f.id, fam.code).second) {
                *error = fam.source + ":" + std::to_string(f.line) + ": file " +
                         std::to_string(f.id) + " defined twice";
                return false;
            }
        }
        for (Table& t : fam.tables) {
            const std::string where = fam.source + ":" + std::to_string(t.line) + ": ";
            if (!tables_seen.insert(t.id).second) {
                *error = where + "table " + std::to_string(t.id) + " defined twice";
                return false;
            }
            // A parent must appear earlier, in this or an earlier family, and cannot be the table
            // itself.
            if (t.parent != 0 && (t.parent == t.id || tables_seen.count(t.parent) == 0)) {
                *error = where + "table " + std::to_string(t.id) + ": parent " +
                         std::to_string(t.parent) + " is not defined before it";
                return false;
            }
            if (FindFile(fam, t.file) == nullptr) {
                *error = where + "table " + std::to_string(t.id) + ": file " +
                         std::to_string(t.file) + " is not a file of family " + fam.code;
                return false;
            }
            // NumberFields runs first, because CheckCombos looks fields up by their final numbers.
            // Each message gets the table's source line as a prefix.
            if (!NumberFields(&t, error) || !CheckLayout(t, error) || !CheckCombos(t, error)) {
                *error = where + *error;
                return false;
            }
        }
        for (File& f : fam.files) {
            std::vector<const Table*> on_file;
            for (const Table& t : fam.tables)
                if (t.file == f.id) on_file.push_back(&t), f.reclen = std::max(f.reclen, t.len);
            if (on_file.empty()) {
                *error = fam.source + ":" + std::to_string(f.line) + ": file " +
                         std::to_string(f.id) + " holds no table";
                return false;
            }
            if (f.keys.empty()) {
                *error = fam.source + ":" + std::to_string(f.line) + ": file " +
                         std::to_string(f.id) + " has no key";
                return false;
            }
            if (!CheckKeys(f, on_file, error)) {
                *error = fam.source + ": " + *error;
                return false;
            }
        }
    }
    return true;
}

// Output names are built from the family code: code TCO gives FIL_TCO.XML through VET_TCO.TAB.
// operator[] creates the VET and ILI entries that EmitVectors then fills.
std::map<std::string, std::string> Emit(const Family& family) {
    std::map<std::string, std::string> out;
    out["FIL_" + family.code + ".XML"] = EmitFil(family);
    out["IND_" + family.code + ".XML"] = EmitInd(family);
    out["TAB_" + family.code + ".XML"] = EmitTab(family);
    out["CMB_" + family.code + ".XML"] = EmitCmb(family);
    EmitVectors(family, &out["VET_" + family.code + ".TAB"], &out["ILI_" + family.code + ".TAB"]);
    return out;
}

}  // namespace ctb::defc
