/*
 * Reads the archive-family definition documents with pugixml into the shared storage state, then
 * answers lookups on what was read. LoadCatalogueFrom loads the FIL_, IND_ and TAB_ documents,
 * then fills files, keys and segments, then tables, then sibling links, then combos from CMB_ when
 * that file exists. Keys and segments also go into ID-to-position maps. The Find functions rebuild
 * those IDs from numbers with zero-padded digits. The tree accessors go through TreeSlot, which
 * reports message 90042 and gives a neutral value when the table number is out of range.
 */
#include "storage/catalogue.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "env/archive_paths.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/files.h"
#include "platform/numimage.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "storage/numtext.h"
#include "storage/state.h"

namespace ctb {
namespace {

using platform::PadRight;
using platform::Trim;

// Numeric attributes: the leading number, rounded to a 16-bit integer.
int16_t Num(const pugi::xml_node& e, const char* name) {
    // The clamp keeps the cast to 16 bits defined: "40000" gives 32767 and "-50000" gives -32768,
    // while "2.7" rounds to 3.
    const double v = std::nearbyint(LeadingDecimal(e.attribute(name).value()));
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Text attributes: trimmed, in the code page of the records, fixed width.
std::string Text(const pugi::xml_node& e, const char* name, size_t width) {
    // The value is converted to the records' code page before trimming, so width counts record
    // bytes rather than UTF-8 bytes.
    return PadRight(Trim(platform::Utf8ToCp1252(e.attribute(name).value())), width);
}

// Pads with leading zeros only, never cuts: Digits(7, 3) is "007", while Digits(1234, 3) stays
// "1234".
std::string Digits(int v, int width) {
    std::string s = std::to_string(v);
    return s.size() >= size_t(width) ? s : std::string(width - s.size(), '0') + s;
}

// Digits() written at `out` (room for 16 characters), without a string: the searches by key
// and segment id run at every record call. The length written.
size_t PutDigits(char* out, int v, int width) {
    // The buffer fits any int. The zero run makes the total reach width, so PutDigits(out, 12, 3)
    // writes "012" and returns 3, the same text Digits gives.
    char digits[16];
    const size_t n =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
    size_t at = 0;
    for (; at + n < static_cast<size_t>(width); ++at) out[at] = '0';
    std::memcpy(out + at, digits, n);
    return at + n;
}

// Loads one definition document: "File <path> non trovato." / "File <path> non valido.".
bool LoadDocument(const std::string& path, pugi::xml_document* doc, std::string* error) {
    // The three checks run in order, and *error names the first failure. parse_ws_pcdata keeps
    // whitespace-only text nodes.
    std::string data;
    if (!platform::IsFile(path)) {
        *error = "File " + path + " non trovato.";
        return false;
    }
    if (const int rc = platform::ReadWholeFile(path, &data); rc != 0) {
        *error = "Errore " + std::to_string(rc) + " nella lettura del file " + path;
        return false;
    }
    if (!doc->load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
        *error = "File " + path + " non valido.";
        return false;
    }
    return true;
}

// Each FILE with a positive ID lands at index ID, so a repeated ID overwrites the earlier one.
// files and PosBlk grow together and keep one position block per file slot. SEGCOUNT counts the
// SEG descendants of the IND_ FILE whose ID attribute equals this trimmed ID text, or 0 when there
// is none.
void LoadFiles(const pugi::xml_document& fil, const pugi::xml_document& ind, StorageState& s) {
    for (const pugi::xpath_node& xn : fil.select_nodes("//FILE")) {
        const pugi::xml_node e = xn.node();
        const int n = Num(e, "ID");
        if (n <= 0) continue;
        if (n >= static_cast<int>(s.files.size())) {
            s.files.resize(n + 1);
            s.PosBlk.resize(n + 1);
        }
        DesFile& d = s.files[n];
        d.ID = Text(e, "ID", 3);
        d.DB = Num(e, "DB");
        d.NAME = Text(e, "NAME", 12);
        d.COMP = platform::Upper(Text(e, "COMP", 1));
        d.VAR = platform::Upper(Text(e, "VAR", 1));
        d.KEY = Num(e, "KEY");
        d.PAGE = Num(e, "PAGE");
        d.RECLEN = Num(e, "RECLEN");
        d.FIXLEN = Num(e, "FIXLEN");
        d.PATH = Text(e, "PATH", 3);
        d.OPEN = Num(e, "OPEN");
        d.ACTV = static_cast<char>(Num(e, "ACTV"));
        d.MINV = static_cast<char>(Num(e, "MINV"));
        d.CHKV = platform::Upper(Trim(e.attribute("CHKV").value())) == "S";
        d.YEAR_DB = Text(e, "YEAR_DB", 4);
        d.PREFIX_TAB = Text(e, "PREFIX_TAB", 3);
        const std::string query = "//FILE[@ID='" + Trim(d.ID) + "']";
        const pugi::xpath_node file = ind.select_node(query.c_str());
        d.SEGCOUNT = file ? static_cast<int16_t>(file.node().select_nodes(".//SEG").size()) : 0;
    }
}

// IDs are plain text joins: file "001", key "01" and segment "02" give key ID "0010100" and
// segment ID "0010102". FindDesKey and FindDesSeg rebuild these from numbers, so a lookup succeeds
// only when the documents write those IDs zero-padded to 3 and 2 digits. Entries are appended, and
// a repeated ID points the map at the newest one.
void LoadKeys(const pugi::xml_document& ind, StorageState& s) {
    for (const pugi::xpath_node& xf : ind.select_nodes("//FILE")) {
        const std::string file_id = Trim(xf.node().attribute("ID").value());
        for (const pugi::xml_node k : xf.node().children("KEY")) {
            DesKey key;
            const std::string key_id = file_id + Trim(k.attribute("ID").value());
            key.ID = PadRight(key_id + "00", 7);
            for (const pugi::xml_node g : k.children("SEG")) {
                DesSeg seg;
                seg.ID = PadRight(key_id + Trim(g.attribute("ID").value()), 7);
                seg.POS = Num(g, "POS");
                seg.LEN = Num(g, "LEN");
                seg.ATTR = Num(g, "ATTR");
                seg.TYPE = Num(g, "TYPE");
                ++key.SEGS;
                key.KEYLEN = static_cast<int16_t>(key.KEYLEN + seg.LEN);
                s.seg_index[seg.ID] = static_cast<int>(s.segs.size());
                s.segs.push_back(seg);
            }
            s.key_index[key.ID] = static_cast<int>(s.keys.size());
            s.keys.push_back(key);
        }
    }
}

// Each TAB with a positive ID lands at index ID.
bool LoadTables(const pugi::xml_document& tab, const std::string& path, StorageState& s,
                std::string* error) {
    for (const pugi::xpath_node& xt : tab.select_nodes("//TAB")) {
        const pugi::xml_node e = xt.node();
        const int t = Num(e, "ID");
        if (t <= 0) continue;
        if (t >= static_cast<int>(s.tree.size())) s.tree.resize(t + 1);
        TreeNode& n = s.tree[t];
        // A slot already holding a file is a table loaded twice, within this document or by an
        // earlier call, since later calls do not clear the tree. A TAB whose FILE is 0 leaves its
        // slot free, so a later element with the same number can still take it.
        if (n.FILE != 0) {
            *error =
                "Errore nel caricamento elemento Num " + std::to_string(t) + " del file " + path;
            return false;
        }
        n.FILE = Num(e, "FILE");
        n.DB = Num(e, "DB");
        n.PADRE = Num(e, "PADRE");
        n.LEN = Num(e, "LEN");
        n.DEF = PadRight(e.attribute("DEF").value(), 2);
        n.MAXMOV = Num(e, "MAXMOV");
        n.TXT = Text(e, "TXT", 1);
        n.T_MEMO = Num(e, "T_MEMO");
        n.SKIPCMBVALUE = Text(e, "SKIPCMBVALUE", 1);
        if (const pugi::xml_attribute racc = e.attribute("ID_RACC"))
            n.ID_RACC = platform::Utf8ToCp1252(racc.value());
        // A parent must come before its children: the slot of a later one does not exist yet.
        if (n.PADRE > 0 && n.PADRE < static_cast<int>(s.tree.size()) &&
            s.tree[n.PADRE].FIRSTCHILD == 0)
            s.tree[n.PADRE].FIRSTCHILD = static_cast<int16_t>(t);
    }
    return true;
}

// Chains children of the same parent by ascending index. With tables 3, 5 and 9 under parent 2:
// 3.NEXT=5, 5.PREV=3, 5.NEXT=9, 9.PREV=5. Free slots have PADRE 0 and are skipped. The last slot
// never needs a NEXT, so the outer loop stops before it.
void LinkSiblings(StorageState& s) {
    const int upper = static_cast<int>(s.tree.size()) - 1;
    for (int i = 1; i < upper; ++i) {
        if (s.tree[i].PADRE <= 0) continue;
        for (int j = i + 1; j <= upper; ++j) {
            if (s.tree[j].PADRE != s.tree[i].PADRE) continue;
            s.tree[i].NEXT = static_cast<int16_t>(j);
            s.tree[j].PREV = static_cast<int16_t>(i);
            break;
        }
    }
}

// Turns an admitted value into the record bytes of the field type. Type 6 gives an int16 image, 7
// a float, 8 and 28 a double rounded to 8 decimals, and 9 an int32. Any other type keeps the text
// as it is.
std::string ComboValueBytes(const std::string& piece, int16_t type) {
    const double v = LeadingDecimal(piece);
    switch (type) {
        case 6:
            return platform::MKI(static_cast<int16_t>(std::nearbyint(v)));
        case 7:
            return platform::MKS(static_cast<float>(v));
        case 8:
        case 28:
            return platform::MKD(RoundTo(v, 8));
        case 9:
            return platform::MKL(static_cast<int32_t>(std::nearbyint(v)));
        default:
            return piece;
    }
}

// KEY joins the Ilin and Ip attributes without padding. FindCombo builds its key as 3+3
// zero-padded digits, so it finds an entry only when both attributes are written with three
// digits.
void LoadCombos(const pugi::xml_document& cmb, StorageState& s) {
    for (const pugi::xpath_node& xc : cmb.select_nodes("//Combo")) {
        const pugi::xml_node e = xc.node();
        DesCombo c;
        c.KEY = PadRight(std::string(e.attribute("Ilin").value()) + e.attribute("Ip").value(), 6);
        c.FIELDNAME = Text(e, "FieldName", 20);
        c.DESCRFIELD = Text(e, "DescrField", 40);
        c.DESCRTABLE = Text(e, "DescrTable", 40);
        c.FIELDTYPE = Num(e, "FieldType");
        c.DISABLECHECK = Text(e, "DisableCheck", 1);
        const std::string values = platform::Utf8ToCp1252(e.attribute("Values").value());
        // Splitting on '|' keeps empty pieces: "A|B|" gives "A", "B" and "". An empty attribute
        // gives one empty value.
        size_t start = 0;
        while (true) {
            const size_t bar = values.find('|', start);
            // When no bar is left, bar - start exceeds the remaining length, so substr takes the
            // rest of the string.
            c.VALUES.push_back(ComboValueBytes(values.substr(start, bar - start), c.FIELDTYPE));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        s.combos.push_back(std::move(c));
    }
    // FindCombo bisects, so all combos, including those of earlier loads, must be sorted by KEY.
    // Element 0 stays out of the sort. Equal keys keep document order, but the bisection may
    // return any one of them.
    std::stable_sort(s.combos.begin() + 1, s.combos.end(),
                     [](const DesCombo& a, const DesCombo& b) { return a.KEY < b.KEY; });
}

template <typename T>
int Upper(const std::vector<T>& v) {
    return static_cast<int>(v.size()) - 1;
}

// The table slot for an accessor, or nullptr after reporting the range error.
const TreeNode* TreeSlot(int table, bool from_one, const char* label) {
    // from_one decides whether slot 0 is out of range; accessors that admit it get the slot's zero
    // values.
    const StorageState& s = StorageGlobals();
    if (table > Upper(s.tree) || table < (from_one ? 1 : 0)) {
        CatalogueRangeError(label, table);
        return nullptr;
    }
    return &s.tree[table];
}

}  // namespace

bool LoadCatalogueFrom(std::string_view folder, std::string_view family, std::string* error) {
    StorageState& s = StorageGlobals();
    // The counter rises even when loading fails. The engine compares it with the generation stored
    // in its cached file and table data and rebuilds that data when they differ.
    ++s.catalogue_generation;
    // Only the first successful load marks the catalogue initialised. After a failed first call,
    // the next call clears again; afterwards, calls append.
    if (!s.catalogue_initialised) {
        s.files.assign(1, DesFile());
        s.keys.assign(1, DesKey());
        s.segs.assign(1, DesSeg());
        s.tree.assign(1, TreeNode());
        s.combos.assign(1, DesCombo());
        s.key_index.clear();
        s.seg_index.clear();
        s.PosBlk.assign(1, std::string());
    }
    const std::string base = std::string(folder);
    const std::string fam = std::string(family);
    pugi::xml_document fil, ind, tab;
    // The || stops at the first document that fails, so *error holds that document's text.
    if (!LoadDocument(base + "FIL_" + fam + ".XML", &fil, error) ||
        !LoadDocument(base + "IND_" + fam + ".XML", &ind, error) ||
        !LoadDocument(base + "TAB_" + fam + ".XML", &tab, error))
        return false;
    // LoadFiles needs the IND_ document for SEGCOUNT. LinkSiblings must wait until every table is
    // in place.
    LoadFiles(fil, ind, s);
    LoadKeys(ind, s);
    if (!LoadTables(tab, base + "TAB_" + fam + ".XML", s, error)) return false;
    LinkSiblings(s);
    const std::string cmb_path = base + "CMB_" + fam + ".XML";
    // A missing CMB_ file is not an error, but an unreadable or unparsable one is.
    if (platform::IsFile(cmb_path)) {
        pugi::xml_document cmb;
        if (!LoadDocument(cmb_path, &cmb, error)) return false;
        LoadCombos(cmb, s);
    }
    s.catalogue_initialised = true;
    return true;
}

// With an empty drive, the current drive letter plus ":" is used. After a failure the message file
// is not loaded and the function returns after ShutdownProgram.
void LoadCatalogue(std::string_view family, std::string_view drive) {
    std::string d(drive);
    if (d.empty()) d = std::string(1, static_cast<char>(CurrentDriveCode())) + ":";
    const std::string folder = d + CurrentArchivePaths().BilFolder + "\\";
    std::string error;
    if (!LoadCatalogueFrom(folder, family, &error)) {
        ShowFixedText(error, platform::kMbOk | platform::kMbCritical, /*fatal=*/true);
        ShutdownProgram();
        return;
    }
    LoadMessageFile(folder + "MESSAGGI.XML");
}

bool CatalogueInitialised() {
    return StorageGlobals().catalogue_initialised;
}

void CatalogueRangeError(std::string_view label, int index) {
    ShowMessage(90042, label, std::to_string(index));
}

// Negative n is reported too. n = 0 is accepted and copies the unused empty element.
void GetDesFile(int n) {
    StorageState& s = StorageGlobals();
    if (n < 0 || n > Upper(s.files)) return CatalogueRangeError("g_aDesFile", n);
    s.current_file = s.files[n];
}
void GetDesKey(int n) {
    StorageState& s = StorageGlobals();
    if (n < 0 || n > Upper(s.keys)) return CatalogueRangeError("g_aDesKey", n);
    s.current_key = s.keys[n];
}
void GetDesSeg(int n) {
    StorageState& s = StorageGlobals();
    if (n < 0 || n > Upper(s.segs)) return CatalogueRangeError("g_aDesSeg", n);
    s.current_seg = s.segs[n];
}
const DesFile& CurrentDesFile() {
    return StorageGlobals().current_file;
}
const DesKey& CurrentDesKey() {
    return StorageGlobals().current_key;
}
const DesSeg& CurrentDesSeg() {
    return StorageGlobals().current_seg;
}

int FileUpperBound() {
    return Upper(StorageGlobals().files);
}
int KeyUpperBound() {
    return Upper(StorageGlobals().keys);
}
int SegUpperBound() {
    return Upper(StorageGlobals().segs);
}
int TableUpperBound() {
    return Upper(StorageGlobals().tree);
}
int ComboUpperBound() {
    return Upper(StorageGlobals().combos);
}

int16_t NRTABIDX(int table) {
    const TreeNode* n = TreeSlot(table, true, "g_aTree NRTABIDX");
    return n ? n->FILE : 0;
}
int16_t NRTABMEMO(int table) {
    const TreeNode* n = TreeSlot(table, true, "g_aTree NRTABMEMO");
    return n ? n->T_MEMO : 0;
}
std::string SKIPCMBVALUE(int table) {
    const TreeNode* n = TreeSlot(table, true, "g_aTree SKIPCMBVALUE");
    return n ? n->SKIPCMBVALUE : "";
}
// DEF is read by its leading number: "12" has bit 4 or 8 and is a movement table, while "2" is
// not.
bool TABMOV(int table) {
    const TreeNode* n = TreeSlot(table, false, "g_aTree TABMOV");
    return n && (platform::LeadingNumber(n->DEF) & 12) != 0;
}
bool IsTextTable(int table) {
    const TreeNode* n = TreeSlot(table, false, "g_aTree TABMOV");
    return n && platform::IEquals(n->TXT, "Y");  // asked at every record call: no copy
}
bool IsDef8Table(int table) {
    const TreeNode* n = TreeSlot(table, false, "g_aTree TABMOV");
    return n && (platform::LeadingNumber(n->DEF) & 8) != 0;
}
int16_t NRTABLEN(int table) {
    const TreeNode* n = TreeSlot(table, false, "g_aTree NRTABLEN");
    return n ? n->LEN : 0;
}
int16_t GETPADRE(int table) {
    const TreeNode* n = TreeSlot(table, false, "g_aTree GETPADRE");
    return n ? n->PADRE : 0;
}
// The whole leading number of DEF, for example 12 from "12", with the bits TABMOV and IsDef8Table
// test.
int16_t GETFLAGKEY(int table) {
    const TreeNode* n = TreeSlot(table, false, "g_aTree GETFLAGKEY");
    return n ? static_cast<int16_t>(platform::LeadingNumber(n->DEF)) : 0;
}

// File 12, key 3 give the ID "0120300", built in a stack buffer.
const DesKey* FindDesKey(int file, int key) {
    const StorageState& s = StorageGlobals();
    char id[48];
    size_t n = PutDigits(id, file, 3);
    n += PutDigits(id + n, key, 2);
    id[n++] = '0', id[n++] = '0';
    const auto it = s.key_index.find(std::string_view(id, n));
    return it == s.key_index.end() ? nullptr : &s.keys[it->second];
}

// File 12, key 3, segment 2 give "0120302".
const DesSeg* FindDesSeg(int file, int key, int segment) {
    const StorageState& s = StorageGlobals();
    char id[48];
    size_t n = PutDigits(id, file, 3);
    n += PutDigits(id + n, key, 2);
    n += PutDigits(id + n, segment, 2);
    const auto it = s.seg_index.find(std::string_view(id, n));
    return it == s.seg_index.end() ? nullptr : &s.segs[it->second];
}

// Table 5, field 17 give "005017". The bisection over 1..upper relies on LoadCombos having sorted
// the entries by KEY.
const DesCombo* FindCombo(int table, int field) {
    const StorageState& s = StorageGlobals();
    const std::string key = Digits(table, 3) + Digits(field, 3);
    int lo = 1, hi = Upper(s.combos);
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (s.combos[mid].KEY == key) return &s.combos[mid];
        if (s.combos[mid].KEY < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

}  // namespace ctb
