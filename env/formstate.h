// The form-state host. The shared record layer keeps per-form state (buffer state, the tables
// of the work in hand, editor values); this program has no visible form, so a hidden host form
// carries it. ClsFrm reaches whatever form is current, so one can be made anywhere.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ctb {

// The form-state object of a form.
struct ClsForm {
    int16_t BufState = 0;
    int16_t FormState = 0;
    std::string Nome = "FrmRidotto";
    std::string Titolo = "FrmRidotto";
    bool MdiChild = false;
    bool MultiRecord = false;
    int32_t Tipo = 0;
    int32_t Height = 0;
    bool VarCalc = false;
    bool VarRiep = false;
    bool LockState = false;
    bool WriteLockPrg = false;
    std::vector<int> ColTab;
    std::vector<int> ColTabDb;  // table numbers of the work in hand; the first is the main file
    int32_t Modal = 0;
};

// Keyed collections of the user control (key -> value text).
using KeyedTexts = std::map<std::string, std::string>;

// The hidden user control that holds the form-state object and its collections.
class UsrFittizio {
  public:
    UsrFittizio();
    // Releases the form-state object and the collections.
    void Termina();

    std::unique_ptr<ClsForm> form;  // nullptr after Termina
    KeyedTexts ColCtr;
    KeyedTexts ColCtrProp;  // holds one placeholder under the text box's handle
    KeyedTexts ColMemoValue;
    KeyedTexts ColTxtEditorValue;
};

// The hidden host form. Load makes it the current form; Unload restores the previous one.
class FrmRidotto {
  public:
    void Load();
    void Unload();
    bool Loaded() const { return my_form_ != nullptr; }
    UsrFittizio* MyForm() { return my_form_.get(); }

  private:
    std::unique_ptr<UsrFittizio> my_form_;
    FrmRidotto* previous_ = nullptr;
};

// The form current now (nullptr when none).
FrmRidotto* CurrentForm();

// Facade over the current form's state. Without a current form reads give defaults and writes
// are dropped, as they reach no form.
class ClsFrm {
  public:
    int16_t BufState() const;
    void BufState(int16_t v);
    int16_t FormState() const;
    void FormState(int16_t v);
    std::string Nome() const;
    std::string Titolo() const;
    void Titolo(const std::string& v);
    bool MdiChild() const;
    bool MultiRecord() const;
    int32_t Tipo() const;
    int32_t Height() const;
    bool VarCalc() const;
    void VarCalc(bool v);
    bool VarRiep() const;
    void VarRiep(bool v);
    bool LockState() const;
    void LockState(bool v);
    bool WriteLockPrg() const;
    void WriteLockPrg(bool v);
    int32_t Modal() const;
    // Collections; nullptr without a current form.
    std::vector<int>* ColTab() const;
    std::vector<int>* ColTabDb() const;
    KeyedTexts* ColCtr() const;
    KeyedTexts* ColCtrProp() const;
    KeyedTexts* ColMemoValue() const;
    KeyedTexts* ColTxtEditorValue() const;
    void ColMemoValue(KeyedTexts v);
    void ColTxtEditorValue(KeyedTexts v);
    // Removes every item of ColTabDb.
    void ClearColTabDb();

  private:
    static ClsForm* Form();
    static UsrFittizio* Control();
};

}  // namespace ctb
