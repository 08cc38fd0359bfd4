/*
 * Reads and writes typed fields in a record buffer held by ClsRs, with helpers for dates, decimal
 * rounding and the admitted values of combo fields. Every accessor goes through Bytes, which shows
 * message 90004 for a field outside the record; setters compare the current bytes with the new
 * ones and write only on a difference, setting area_upd and area_ins. Numbers are kept as binary
 * images made by MKI, MKL, MKS and MKD and read by their counterparts, with ApplyDecimalRule and
 * RoundTo making values compare by their decimal digits. Init must run first; a record with a
 * length field keeps its variable part in var_field after the fixed len_ bytes, and Value,
 * ValueInto, ValueEquals and ValuePart treat both as one text.
 */
#include "storage/recordset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env/logging.h"
#include "env/messages.h"
#include "platform/numimage.h"
#include "platform/text.h"
#include "storage/catalogue.h"
#include "storage/engine_internal.h"
#include "storage/numtext.h"

namespace ctb {
namespace {

// Shown (day first) to stored (year first) and back; other lengths stay as they are.
std::string DateShownToStored(const std::string& v) {
    // By length, DDMMYYYY becomes YYYYMMDD, DDMMYY becomes YYMMDD, and a 4-byte DDMM becomes MMDD.
    switch (v.size()) {
        case 8:
            return v.substr(4, 4) + v.substr(2, 2) + v.substr(0, 2);
        case 6:
            return v.substr(4, 2) + v.substr(2, 2) + v.substr(0, 2);
        case 4:
            return v.substr(2, 2) + v.substr(0, 2);
        default:
            return v;
    }
}

// Inverse of DateShownToStored for the same lengths: YYYYMMDD becomes DDMMYYYY, and the 6- and
// 4-byte forms reverse their 2-byte groups.
std::string DateStoredToShown(const std::string& v) {
    switch (v.size()) {
        case 8:
            return v.substr(6, 2) + v.substr(4, 2) + v.substr(0, 4);
        case 6:
            return v.substr(4, 2) + v.substr(2, 2) + v.substr(0, 2);
        case 4:
            return v.substr(2, 2) + v.substr(0, 2);
        default:
            return v;
    }
}

// The rejected value of 90073 as text, by the field type of the combo.
std::string ComboValueText(const std::string& bytes, int16_t type) {
    // Types 6 and 9 read as 2- and 4-byte integers, 7 as a single, 8 and 28 as doubles rounded to
    // 8 places; other types show the raw bytes.
    switch (type) {
        case 6:
            return std::to_string(platform::CVI(bytes));
        case 7:
            return DecimalText(platform::CVS(bytes));
        case 8:
        case 28:
            return DecimalText(RoundTo(platform::CVD(bytes), 8));
        case 9:
            return std::to_string(platform::CVL(bytes));
        default:
            return bytes;
    }
}

std::string Digits3(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", v);
    return buf;
}

}  // namespace

// The input is left as it is; a copy goes through BlankZeroBytes.
std::string ZeroToBlank(std::string_view s) {
    std::string out(s);
    internal::BlankZeroBytes(out.data(), out.size());
    return out;
}

double ApplyDecimalRule(double v, int iDec) {
    // Whole numbers only get the 8-place rounding. Otherwise iDec <= 0 truncates toward zero, and
    // a positive iDec keeps iDec - 1 decimals by flooring the magnitude.
    if (v == std::trunc(v)) return RoundTo(v, 8);
    double r;
    if (iDec <= 0) {
        r = std::trunc(v);
    } else {
        const double scale = std::pow(10.0, iDec - 1);
        // The scaled value goes through its decimal digits first: 12.349 x 100 is 1234.9, not
        // the 1234.8999... of binary floating point.
        const double scaled = RoundTo(std::fabs(v) * scale, 8);
        // Adding 0.1 before the floor lifts a scaled fraction of 0.9 or more: 12.349 with iDec 3
        // scales to 1234.9, floor(1235.0) is 1235, giving 12.35, while 1234.85 stays 1234. The
        // sign is put back after.
        r = std::copysign(std::floor(scaled + 0.1) / scale, v);
    }
    return RoundTo(r, 8);
}

void CheckAdmittedValue(int table, int iIp, int iLen, std::string* bytes) {
    // Skipped for a table without a file index or when ComboUpperBound is 0.
    if (NRTABIDX(table) <= 0 || ComboUpperBound() == 0) return;
    const DesCombo* combo = FindCombo(table, iIp);
    if (combo == nullptr) {
        // A missing combo is reported only in debug-message mode and when SKIPCMBVALUE is not "Y";
        // either way the value is kept.
        if (platform::Upper(SKIPCMBVALUE(table)) != "Y" && DebugMessagesEnabled())
            ShowMessage(90072, std::to_string(table), std::to_string(iIp));
        return;
    }
    // Any DISABLECHECK other than "0" turns the check off.
    if (combo->DISABLECHECK != "0") return;
    const std::string value = bytes->substr(0, iLen);
    for (const std::string& admitted : combo->VALUES) {
        std::string candidate = admitted;
        // Text-type admitted values are blank-padded to the width before comparing; numeric types
        // (6, 7, 8, 9, 28) compare their images as stored.
        if (combo->FIELDTYPE != 6 && combo->FIELDTYPE != 7 && combo->FIELDTYPE != 8 &&
            combo->FIELDTYPE != 9 && combo->FIELDTYPE != 28)
            candidate = platform::PadRight(candidate, iLen);
        if (candidate == value) return;
    }
    if (DebugMessagesEnabled()) {
        ShowMessage(90073, platform::TrimRight(combo->DESCRTABLE),
                    Digits3(table) + "." + platform::TrimRight(combo->FIELDNAME),
                    platform::TrimRight(combo->DESCRFIELD),
                    ComboValueText(value, combo->FIELDTYPE));
    }
    // A rejected value becomes the first admitted one, padded and cut to the width; with no
    // admitted values the field becomes blanks.
    std::string first = combo->VALUES.empty() ? std::string() : combo->VALUES.front();
    if (first.size() < static_cast<size_t>(iLen)) first = platform::PadRight(first, iLen);
    *bytes = first.substr(0, iLen);
}

void ClsRs::Init(char* lPointerInitArray, int16_t intLenTable, int16_t intNumTabella,
                 int16_t intNumCampi, int16_t intPrgLenDoc) {
    // Only the pointer to the caller's array is stored; the bytes are not owned. The state resets
    // to a single empty buffer.
    base_ = lPointerInitArray;
    len_ = intLenTable;
    num_tabella_ = intNumTabella;
    num_campi_ = intNumCampi;
    len_doc_pos_ = intPrgLenDoc;
    num_buffer_ = 1;
    buffers_ = {};
}

void ClsRs::BtrRecIdx(std::string_view sData) {
    std::string& idx = buf().rec_idx;  // in place: set for every record read and write
    const size_t n = std::min<size_t>(sData.size(), 4);
    idx.resize(4);
    std::memmove(idx.data(), sData.data(), n);  // sData may be this very index
    // Pads to exactly 4 bytes with blanks: "12" becomes "12  "; longer data is cut to its first 4.
    std::memset(idx.data() + n, ' ', 4 - n);
}

std::string_view ClsRs::Bytes(int iPrg, int iLen) const {
    // The view points into the record and holds only while the buffer is unchanged; a negative or
    // out-of-range field gives an empty view after 90004.
    if (iLen >= 0 && InRecord(iPrg, static_cast<size_t>(iLen)))
        return {data() + iPrg, static_cast<size_t>(iLen)};
    ShowMessage(90004, std::to_string(num_tabella_));
    return {};
}

void ClsRs::WriteIfChanged(int iPrg, int iLen, std::string_view current, std::string_view bytes) {
    // Bytes has shown 90004 for a field outside the record already.
    if (iLen < 0 || !InRecord(iPrg, static_cast<size_t>(iLen)) || bytes.size() > size_t(iLen))
        return;
    // Equal bytes leave the change flags alone, so rewriting the same value does not mark the
    // record.
    if (current == bytes) return;
    // Only bytes.size() bytes are written; a shorter value leaves the field's tail as it was.
    std::memcpy(data() + iPrg, bytes.data(), bytes.size());
    buf().area_upd = true;
    buf().area_ins = true;
}

std::string ClsRs::CampoString(int iPrg, int iLen, bool /*bNumAscii*/) const {
    std::string v;
    CampoStringInto(iPrg, iLen, &v);
    return v;
}

void ClsRs::CampoStringInto(int iPrg, int iLen, std::string* out) const {
    out->assign(Bytes(iPrg, iLen));
    internal::BlankZeroBytes(out->data(), out->size());
    // Zero bytes read as blanks and, with ucase_ set, letters are uppercased; bNumAscii plays no
    // part in reading.
    if (ucase_)
        for (char& c : *out) c = platform::UpperChar(c);
}

// The field gets the value with its zero bytes blanked, cut or blank-padded to the width,
// unless it reads the same already with its own zero bytes blanked. Compared and written byte
// by byte: every field of every transferred record comes here.
void ClsRs::CampoString(int iPrg, int iLen, bool bNumAscii, std::string_view sValue) {
    // With no_write_zero_ and bNumAscii, a value whose leading number is 0 ("0", "0.00" or "abc")
    // is written as blanks.
    if (no_write_zero_ && bNumAscii && LeadingDecimal(sValue) == 0) sValue = {};
    Bytes(iPrg, iLen);  // 90004 for a field outside the record
    if (iLen < 0 || !InRecord(iPrg, static_cast<size_t>(iLen))) return;
    char* const field = data() + iPrg;
    const size_t width = static_cast<size_t>(iLen);
    const size_t given = std::min(sValue.size(), width);
    const auto blanks_from = [&](size_t at) {
        return std::all_of(field + at, field + width, [](char c) { return c == ' '; });
    };
    // The usual case first: the field holds the value's very bytes, then blanks.
    // An empty value may have no bytes at all (a null data pointer): nothing to compare or copy.
    if ((given == 0 || std::memcmp(field, sValue.data(), given) == 0) && blanks_from(given)) return;
    const auto wanted = [&](size_t i) {
        const char c = i < given ? sValue[i] : ' ';
        return c == '\0' ? ' ' : c;
    };
    size_t i = 0;
    while (i < width && (field[i] == '\0' ? ' ' : field[i]) == wanted(i)) ++i;
    if (i == width) return;
    // The value is copied, its zero bytes blanked, then the rest blank-filled to the width.
    if (given != 0) std::memcpy(field, sValue.data(), given);
    internal::BlankZeroBytes(field, given);
    std::memset(field + given, ' ', width - given);
    buf().area_upd = true;
    buf().area_ins = true;
}

int16_t ClsRs::CampoInteger(int iPrg) const {
    return platform::CVI(Bytes(iPrg, 2));
}
void ClsRs::CampoInteger(int iPrg, int16_t iValue) {
    const std::string_view current = Bytes(iPrg, 2);
    // Decoded values are compared first, so an equal value skips building a new image.
    if (platform::CVI(current) != iValue) WriteIfChanged(iPrg, 2, current, platform::MKI(iValue));
}

int32_t ClsRs::CampoLong(int iPrg) const {
    return platform::CVL(Bytes(iPrg, 4));
}
void ClsRs::CampoLong(int iPrg, int32_t lValue) {
    const std::string_view current = Bytes(iPrg, 4);
    if (platform::CVL(current) != lValue) WriteIfChanged(iPrg, 4, current, platform::MKL(lValue));
}

namespace {

// A single as the shortest decimal that gives it back (123456.78f reads 123456.78, not the
// 123456.78125 it holds in binary), then the decimal rule.
double SingleValue(std::string_view image, int iDec) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, platform::CVS(image)).ptr;
    return ApplyDecimalRule(std::strtod(std::string(text, end).c_str(), nullptr), iDec);
}

}  // namespace

double ClsRs::CampoSingleValue(int iPrg, int iDec) const {
    return SingleValue(Bytes(iPrg, 4), iDec);
}
float ClsRs::CampoSingle(int iPrg, int iDec) const {
    return static_cast<float>(CampoSingleValue(iPrg, iDec));
}
void ClsRs::CampoSingle(int iPrg, int iDec, float fValue) {
    const std::string_view current = Bytes(iPrg, 4);
    // The same decimal rule the reader uses is applied before comparing, so a value equal as read
    // is not rewritten.
    if (static_cast<float>(SingleValue(current, iDec)) != fValue)
        WriteIfChanged(iPrg, 4, current, platform::MKS(fValue));
}

double ClsRs::CampoDouble(int iPrg, int iDec, bool bAllDecimali) const {
    const double v = platform::CVD(Bytes(iPrg, 8));
    return bAllDecimali ? v : ApplyDecimalRule(v, iDec);
}
void ClsRs::CampoDouble(int iPrg, int iDec, bool bAllDecimali, double dValue) {
    const std::string_view current = Bytes(iPrg, 8);
    const double now =
        bAllDecimali ? platform::CVD(current) : ApplyDecimalRule(platform::CVD(current), iDec);
    // An equal value rounds alike: most amounts of a transfer sent again are such.
    if (now != dValue && RoundTo(now, 8) != RoundTo(dValue, 8))
        WriteIfChanged(iPrg, 8, current, platform::MKD(dValue));
}

std::string ClsRs::CampoDate(int iPrg, int iLen) const {
    return DateStoredToShown(ZeroToBlank(Bytes(iPrg, iLen)));
}
void ClsRs::CampoDate(int iPrg, int iLen, std::string_view sValue) {
    // The blanked form is compared, so stored zero bytes count as blanks; a negative length
    // returns after Bytes has shown 90004.
    const std::string current = ZeroToBlank(Bytes(iPrg, iLen));
    if (iLen < 0) return;
    // Padding to the field width first makes the swap go by the field's length, not the value's.
    const std::string v = DateShownToStored(platform::PadRight(ZeroToBlank(sValue), iLen));
    WriteIfChanged(iPrg, iLen, current, v);
}

std::string ClsRs::CampoMemo(int iPrg, int iLen) const {
    return std::string(Bytes(iPrg, iLen));
}
void ClsRs::CampoMemo(int iPrg, int iLen, std::string_view sValue) {
    const std::string_view current = Bytes(iPrg, iLen);
    if (iLen < 0) return;
    // Memo bytes are written as given, cut to the width, with no blanking or padding.
    WriteIfChanged(iPrg, iLen, current, sValue.substr(0, static_cast<size_t>(iLen)));
}

std::string ClsRs::CampoComboString(int /*iIp*/, int iPrg, int iLen, bool bNumAscii) const {
    return CampoString(iPrg, iLen, bNumAscii);
}
void ClsRs::CampoComboString(int iIp, int iPrg, int iLen, bool bNumAscii, std::string_view sValue) {
    std::string v(sValue);
    if (no_write_zero_ && bNumAscii && LeadingDecimal(v) == 0) v.clear();
    const std::string current = ZeroToBlank(Bytes(iPrg, iLen));
    if (iLen < 0) return;
    v = platform::PadRight(ZeroToBlank(v), iLen);
    // The padded value may be replaced by the combo's first admitted value before writing.
    CheckAdmittedValue(num_tabella_, iIp, iLen, &v);
    // The NoWriteZero rule has run already; the plain write must not blank the value again.
    WriteIfChanged(iPrg, iLen, current, v);
}

int16_t ClsRs::CampoComboInteger(int /*iIp*/, int iPrg) const {
    return CampoInteger(iPrg);
}
void ClsRs::CampoComboInteger(int iIp, int iPrg, int16_t* iValue) {
    std::string image = platform::MKI(*iValue);
    // A replaced value is written back to *iValue, so the caller sees what was stored.
    CheckAdmittedValue(num_tabella_, iIp, 2, &image);
    *iValue = platform::CVI(image);
    CampoInteger(iPrg, *iValue);
}

std::string ClsRs::GetDato(int iPrg, int iTipo, int iLen) const {
    // Text types return blanked bytes, numeric types their raw binary image by width, 11 the shown
    // date and 12 the raw memo; unknown types give empty.
    switch (iTipo) {
        case 1:
        case 2:
        case 4:
        case 10:
            return ZeroToBlank(Bytes(iPrg, iLen));
        case 6:
            return std::string(Bytes(iPrg, 2));
        case 7:
        case 9:
            return std::string(Bytes(iPrg, 4));
        case 8:
        case 28:
            return std::string(Bytes(iPrg, 8));
        case 11:
            return CampoDate(iPrg, iLen);
        case 12:
            return std::string(Bytes(iPrg, iLen));
        default:
            return std::string();
    }
}

void ClsRs::LetDato(int iPrg, const Dato& vDato, int iTipo, int iLen, int iDec) {
    // Integer types round vDato.number to nearest; type 8 compares all decimals, type 28 applies
    // the decimal rule first.
    switch (iTipo) {
        case 1:
        case 2:
        case 4:
        case 10:
            return CampoString(iPrg, iLen, false, vDato.text);
        case 6:
            return CampoInteger(iPrg, static_cast<int16_t>(std::nearbyint(vDato.number)));
        case 7:
            return CampoSingle(iPrg, iDec, static_cast<float>(vDato.number));
        case 8:
            return CampoDouble(iPrg, iDec, true, vDato.number);
        case 28:
            return CampoDouble(iPrg, iDec, false, vDato.number);
        case 9:
            return CampoLong(iPrg, static_cast<int32_t>(std::nearbyint(vDato.number)));
        case 11:
            return CampoDate(iPrg, iLen, vDato.text);
        case 12:
            return CampoMemo(iPrg, iLen, vDato.text);
        default:
            return;
    }
}

int32_t ClsRs::LenDoc() const {
    return len_doc_pos_ > 0 ? CampoLong(len_doc_pos_) : 0;
}
void ClsRs::LenDoc(int32_t lValue) {
    if (len_doc_pos_ > 0) CampoLong(len_doc_pos_, lValue);
}

int32_t ClsRs::LenBuffer() const {
    // The variable part counts only for records with a length field.
    return buf().data_len + (len_doc_pos_ > 0 ? static_cast<int32_t>(buf().var_field.size()) : 0);
}

std::string ClsRs::Value() const {
    std::string v;
    ValueInto(&v);
    return v;
}

bool ClsRs::HasValue() const {
    if (buf().data_len == 0 || base_ == nullptr) return false;
    return len_ > 0 || (len_doc_pos_ > 0 && !buf().var_field.empty());
}

void ClsRs::ValueInto(std::string* v) const {
    v->clear();
    if (buf().data_len == 0 || base_ == nullptr) return;
    // Without a length field exactly len_ bytes are returned, whatever data_len holds.
    v->assign(data(), static_cast<size_t>(len_));
    if (len_doc_pos_ > 0) *v += buf().var_field;
}

bool ClsRs::ValueEquals(std::string_view v) const {
    // An empty record equals only an empty text; otherwise the text must be the fixed bytes
    // followed by exactly the variable part.
    if (buf().data_len == 0 || base_ == nullptr) return v.empty();
    const std::string_view fixed(data(), static_cast<size_t>(len_));
    const std::string_view var = len_doc_pos_ > 0 ? std::string_view(buf().var_field) : "";
    return v.size() == fixed.size() + var.size() && v.substr(0, fixed.size()) == fixed &&
           v.substr(fixed.size()) == var;
}

std::string ClsRs::ValuePart(size_t at, size_t n) const {
    if (buf().data_len == 0 || base_ == nullptr) return {};
    const std::string_view fixed(data(), static_cast<size_t>(len_));
    const std::string_view var = len_doc_pos_ > 0 ? std::string_view(buf().var_field) : "";
    if (at >= fixed.size() + var.size()) return {};
    std::string part(fixed.substr(std::min(at, fixed.size()), n));
    // A part may straddle both halves: with len_ 10 and a 5-byte var_field, at 8 and n 4 take 2
    // fixed and 2 variable bytes.
    if (part.size() < n && at + part.size() >= fixed.size())
        part += var.substr(at + part.size() - fixed.size(), n - part.size());
    return part;
}

void ClsRs::ValueZeros() {
    if (base_ == nullptr) return;
    buf().data_len = len_;
    if (len_doc_pos_ > 0) buf().var_field.clear();
    std::memset(data(), 0, static_cast<size_t>(len_));
}

void ClsRs::PutBytes(size_t at, std::string_view bytes) {
    if (base_ == nullptr || at >= static_cast<size_t>(len_)) return;
    // Writing stops at the end of the fixed part; data_len is not changed.
    std::memcpy(data() + at, bytes.data(), std::min(bytes.size(), static_cast<size_t>(len_) - at));
}

bool ClsRs::PutPart(size_t at, size_t length, std::string_view text) {
    if (base_ == nullptr || len_doc_pos_ > 0 || buf().data_len == 0) return false;
    // Records with a variable part or no data are refused with false; a range past the record
    // still answers true but writes nothing.
    if (at > static_cast<size_t>(len_) || length > static_cast<size_t>(len_) - at) return true;
    const size_t n = std::min(length, text.size());
    std::memcpy(data() + at, text.data(), n);
    // At 3 with length 5, "AB" writes "AB   " into bytes 3 to 7.
    std::memset(data() + at + n, ' ', length - n);
    buf().data_len = len_;
    return true;
}

void ClsRs::Value(std::string_view sNewValue) {
    if (base_ == nullptr || (sNewValue.empty() && buf().data_len == 0)) return;
    if (sNewValue.empty()) {  // the record emptied: zero bytes, in place
        buf().data_len = 0;
        if (len_doc_pos_ > 0) buf().var_field.clear();
        std::memset(data(), 0, static_cast<size_t>(len_));
        return;
    }
    const std::string_view v = sNewValue;
    if (len_doc_pos_ > 0) {
        buf().data_len = len_;
        buf().var_field.clear();
    } else {
        // Without a length field data_len takes the given length even beyond len_, though only
        // len_ bytes are copied.
        buf().data_len = static_cast<int32_t>(v.size());
    }
    // A shorter value (only after the 90004 warning of AreaPut) leaves the old tail.
    std::memcpy(data(), v.data(), std::min(v.size(), static_cast<size_t>(len_)));
    // LenDoc reads the length field of the bytes just copied, so the variable part is cut after
    // them: at most that many bytes following len_.
    if (len_doc_pos_ > 0 && LenDoc() > 0 && v.size() > static_cast<size_t>(len_))
        buf().var_field = std::string(v.substr(len_, static_cast<size_t>(LenDoc())));
}

}  // namespace ctb
