// ClsRs: the record set of one table, two record buffers of the table length with their
// state, and typed field accessors at 0-based byte offsets in the current buffer.
// ClsRecordChild: a row remembered by the transfer for deletion at the end of the run.
//
// Every setter builds the new field bytes, compares them with the bytes in the buffer and
// writes only when they differ; a write sets AreaUpd and AreaIns of the current buffer.
// No accessor touches memory outside the current buffer: an offset and length that do not
// lie inside the record show 90004 (the table's number); the read gives zero or an empty
// text and the write writes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

// A value handed to LetDato: text kinds use `text`, numeric kinds `number`.
struct Dato {
    std::string text;
    double number = 0;
};

class ClsRs {
  public:
    // Binds the record set to its storage of 2 x intLenTable bytes (owned by the registry).
    void Init(char* lPointerInitArray, int16_t intLenTable, int16_t intNumTabella,
              int16_t intNumCampi, int16_t intPrgLenDoc);

    bool AreaUpd() const { return buf().area_upd; }
    void AreaUpd(bool bNewValue) { buf().area_upd = bNewValue; }
    bool AreaIns() const { return buf().area_ins; }
    void AreaIns(bool bNewValue) { buf().area_ins = bNewValue; }
    const std::string& KeyMov() const { return buf().key_mov; }
    void KeyMov(std::string sData) { buf().key_mov = std::move(sData); }
    const std::string& KeyCustom() const { return buf().key_custom; }
    void KeyCustom(std::string sData) { buf().key_custom = std::move(sData); }
    const std::string& KeyPadre() const { return buf().key_padre; }
    void KeyPadre(std::string sData) { buf().key_padre = std::move(sData); }
    // 4-byte record position; a value is cut or blank-padded to 4 bytes.
    const std::string& BtrRecIdx() const { return buf().rec_idx; }
    void BtrRecIdx(std::string_view sData);

    void UcaseString(bool bNewValue) { ucase_ = bNewValue; }
    bool UcaseString() const { return ucase_; }
    void NoWriteZero(bool bNewValue) { no_write_zero_ = bNewValue; }
    bool NoWriteZero() const { return no_write_zero_; }

    std::string CampoString(int iPrg, int iLen, bool bNumAscii = false) const;
    // The same read into *out, reusing its buffer.
    void CampoStringInto(int iPrg, int iLen, std::string* out) const;
    void CampoString(int iPrg, int iLen, bool bNumAscii, std::string_view sValue);
    int16_t CampoInteger(int iPrg) const;
    void CampoInteger(int iPrg, int16_t iValue);
    float CampoSingle(int iPrg, int iDec) const;
    // The same read without the final narrowing to a single: the decimal rule's result as it
    // is (123456.78 stays 123456.78, which no single can hold).
    double CampoSingleValue(int iPrg, int iDec) const;
    void CampoSingle(int iPrg, int iDec, float fValue);
    double CampoDouble(int iPrg, int iDec, bool bAllDecimali) const;
    void CampoDouble(int iPrg, int iDec, bool bAllDecimali, double dValue);
    int32_t CampoLong(int iPrg) const;
    void CampoLong(int iPrg, int32_t lValue);
    // Dates are stored year first and shown day first (DDMMYYYY, DDMMYY, MMYY).
    std::string CampoDate(int iPrg, int iLen) const;
    void CampoDate(int iPrg, int iLen, std::string_view sValue);
    std::string CampoMemo(int iPrg, int iLen) const;
    void CampoMemo(int iPrg, int iLen, std::string_view sValue);
    std::string CampoComboString(int iIp, int iPrg, int iLen, bool bNumAscii = false) const;
    void CampoComboString(int iIp, int iPrg, int iLen, bool bNumAscii, std::string_view sValue);
    int16_t CampoComboInteger(int iIp, int iPrg) const;
    // The value may be replaced by the first admitted one; *iValue receives what was written.
    void CampoComboInteger(int iIp, int iPrg, int16_t* iValue);

    // Raw bytes of a field of any type (text kinds with zero bytes as blanks, dates shown).
    std::string GetDato(int iPrg, int iTipo, int iLen) const;
    void LetDato(int iPrg, const Dato& vDato, int iTipo, int iLen, int iDec);

    int32_t LenBuffer() const;
    void NumBuffer(int16_t n) { num_buffer_ = (n == 2) ? 2 : 1; }
    int16_t NumBuffer() const { return num_buffer_; }
    int16_t Numcampi() const { return num_campi_; }
    int16_t NumTabella() const { return num_tabella_; }
    int16_t Length() const { return len_; }
    const std::string& VarField() const { return buf().var_field; }
    void VarField(std::string sData) { buf().var_field = std::move(sData); }
    int32_t LenDoc() const;
    void LenDoc(int32_t lValue);

    // The whole record of the current buffer; empty when the buffer is empty.
    std::string Value() const;
    bool HasValue() const;                       // !Value().empty(), without building the record
    void ValueInto(std::string* v) const;        // the same into *v, reusing its buffer
    bool ValueEquals(std::string_view v) const;  // Value() == v, without building the record
    // Value().substr(at, n), or "" when `at` is not inside it, without building the record.
    std::string ValuePart(size_t at, size_t n) const;
    void Value(std::string_view sNewValue);
    // Writes `text`, cut or blank-padded to `length` bytes, at byte `at` of a record with no
    // variable part and a filled buffer, in place (what Value(Value() with the part replaced)
    // does; a part outside the record writes nothing). False, with nothing done, for any
    // other buffer.
    bool PutPart(size_t at, size_t length, std::string_view text);
    // Value(a record of Length() zero bytes), in place.
    void ValueZeros();
    // Writes `bytes` at byte `at` of the buffer as they are, cut at the record's end; no flag
    // changes (the record is being built, as by Value).
    void PutBytes(size_t at, std::string_view bytes);

  private:
    struct Buffer {
        bool area_upd = false;
        bool area_ins = false;
        std::string rec_idx = std::string(4, '\0');
        std::string key_padre, key_custom, key_mov;
        int32_t data_len = 0;
        std::string var_field;
    };
    Buffer& buf() { return buffers_[num_buffer_ - 1]; }
    const Buffer& buf() const { return buffers_[num_buffer_ - 1]; }
    char* data() const { return base_ + static_cast<std::ptrdiff_t>(num_buffer_ - 1) * len_; }
    bool InRecord(int iPrg, size_t iLen) const {
        return base_ != nullptr && iPrg >= 0 && iLen <= static_cast<size_t>(len_) &&
               static_cast<size_t>(iPrg) <= static_cast<size_t>(len_) - iLen;
    }
    // The bytes at iPrg; empty (after 90004) when they do not lie inside the record.
    std::string_view Bytes(int iPrg, int iLen) const;
    // Writes the bytes when they differ from `current`, raising both change flags; nothing
    // when the field (iPrg, iLen) does not lie inside the record.
    void WriteIfChanged(int iPrg, int iLen, std::string_view current, std::string_view bytes);

    char* base_ = nullptr;
    std::array<Buffer, 2> buffers_;
    int16_t num_buffer_ = 1;
    bool ucase_ = false;
    bool no_write_zero_ = false;
    int16_t len_ = 0;
    int16_t num_tabella_ = 0;
    int16_t num_campi_ = 0;
    int16_t len_doc_pos_ = 0;
};

class ClsRecordChild {
  public:
    const std::string& sRecidx() const { return recidx_; }
    void sRecidx(std::string v) { recidx_ = std::move(v); }
    const std::string& sProvCont() const { return prov_cont_; }
    void sProvCont(std::string v) { prov_cont_ = std::move(v); }
    bool bDelete() const { return delete_; }
    void bDelete(bool v) { delete_ = v; }
    int16_t iTab() const { return tab_; }
    void iTab(int16_t v) { tab_ = v; }

  private:
    std::string recidx_;
    std::string prov_cont_;
    bool delete_ = false;
    int16_t tab_ = 0;
};

// Replaces zero bytes by blanks.
std::string ZeroToBlank(std::string_view s);

// The decimal rule of single and rounded-double reads: with a fractional part, iDec <= 0
// truncates toward zero, otherwise iDec - 1 decimals are kept; then rounded to 8 decimals.
double ApplyDecimalRule(double v, int iDec);

// The admitted-value check of combo fields: may replace *bytes by the first admitted value.
// Reports 90072 / 90073 only when debug messages are enabled.
void CheckAdmittedValue(int table, int iIp, int iLen, std::string* bytes);

}  // namespace ctb
