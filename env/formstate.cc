/*
 * Builds the hidden host form with its user control, makes it the current form in the shared
 * environment state, and exposes that form's state through ClsFrm. Load remembers the form that
 * was current before it, and Unload hands currency back to that form. ClsFrm keeps no state of its
 * own: each accessor walks from the current form to its control and then to the form-state object
 * at the time of the call, so loading or unloading a host changes what every accessor sees.
 */
#include "env/formstate.h"

#include "env/globals.h"

namespace ctb {
namespace {
// The text box "TxtBase" has no window here; its placeholder is kept under a fixed handle.
constexpr const char* kTxtBaseHandle = "TxtBase(0)";
}  // namespace

UsrFittizio::UsrFittizio() : form(std::make_unique<ClsForm>()) {
    ColCtrProp[kTxtBaseHandle] = "ClsFittizia";
    // Building the control also moves the shared focus to the placeholder handle, and Termina
    // empties it again.
    EnvGlobals().focused_control = kTxtBaseHandle;
}

void UsrFittizio::Termina() {
    form.reset();
    ColCtr.clear();
    ColCtrProp.clear();
    ColMemoValue.clear();
    ColTxtEditorValue.clear();
    EnvGlobals().focused_control.clear();
}

void FrmRidotto::Load() {
    // A second Load returns early: otherwise previous_ would become this form, and Unload would
    // hand currency back to the form itself.
    if (Loaded()) return;
    previous_ = EnvGlobals().current_form;
    EnvGlobals().current_form = this;
    my_form_ = std::make_unique<UsrFittizio>();
}

void FrmRidotto::Unload() {
    if (!Loaded()) return;
    my_form_->Termina();
    my_form_.reset();
    // Currency goes back only while this form is still current. If form B loaded after A is
    // current when A unloads, B stays current and A's remembered predecessor is dropped.
    if (EnvGlobals().current_form == this) EnvGlobals().current_form = previous_;
    previous_ = nullptr;
}

FrmRidotto* CurrentForm() {
    return EnvGlobals().current_form;
}

UsrFittizio* ClsFrm::Control() {
    FrmRidotto* f = CurrentForm();
    return f != nullptr ? f->MyForm() : nullptr;
}

ClsForm* ClsFrm::Form() {
    UsrFittizio* c = Control();
    return c != nullptr ? c->form.get() : nullptr;
}

// Each generated getter resolves the form chain twice, once to test it and once to read the
// member.
#define CLSFRM_GET(Type, Member, Default)                    \
    Type ClsFrm::Member() const {                            \
        return Form() != nullptr ? Form()->Member : Default; \
    }
#define CLSFRM_SET(Type, Member)                \
    void ClsFrm::Member(Type v) {               \
        if (ClsForm* f = Form()) f->Member = v; \
    }

CLSFRM_GET(int16_t, BufState, 0)
CLSFRM_SET(int16_t, BufState)
CLSFRM_GET(int16_t, FormState, 0)
CLSFRM_SET(int16_t, FormState)
CLSFRM_GET(std::string, Nome, "")
CLSFRM_GET(std::string, Titolo, "")
CLSFRM_SET(const std::string&, Titolo)
CLSFRM_GET(bool, MdiChild, false)
CLSFRM_GET(bool, MultiRecord, false)
CLSFRM_GET(int32_t, Tipo, 0)
CLSFRM_GET(int32_t, Height, 0)
CLSFRM_GET(bool, VarCalc, false)
CLSFRM_SET(bool, VarCalc)
CLSFRM_GET(bool, VarRiep, false)
CLSFRM_SET(bool, VarRiep)
CLSFRM_GET(bool, LockState, false)
CLSFRM_SET(bool, LockState)
CLSFRM_GET(bool, WriteLockPrg, false)
CLSFRM_SET(bool, WriteLockPrg)
CLSFRM_GET(int32_t, Modal, 0)

#undef CLSFRM_GET
#undef CLSFRM_SET

std::vector<int>* ClsFrm::ColTab() const {
    // The pointer refers into the form-state object owned by the current control and dangles once
    // that form unloads.
    return Form() != nullptr ? &Form()->ColTab : nullptr;
}
std::vector<int>* ClsFrm::ColTabDb() const {
    return Form() != nullptr ? &Form()->ColTabDb : nullptr;
}
KeyedTexts* ClsFrm::ColCtr() const {
    return Control() != nullptr ? &Control()->ColCtr : nullptr;
}
KeyedTexts* ClsFrm::ColCtrProp() const {
    return Control() != nullptr ? &Control()->ColCtrProp : nullptr;
}
KeyedTexts* ClsFrm::ColMemoValue() const {
    return Control() != nullptr ? &Control()->ColMemoValue : nullptr;
}
KeyedTexts* ClsFrm::ColTxtEditorValue() const {
    return Control() != nullptr ? &Control()->ColTxtEditorValue : nullptr;
}
// The whole collection is replaced, not merged.
void ClsFrm::ColMemoValue(KeyedTexts v) {
    if (UsrFittizio* c = Control()) c->ColMemoValue = std::move(v);
}
void ClsFrm::ColTxtEditorValue(KeyedTexts v) {
    if (UsrFittizio* c = Control()) c->ColTxtEditorValue = std::move(v);
}

void ClsFrm::ClearColTabDb() {
    if (ClsForm* f = Form()) f->ColTabDb.clear();
}

}  // namespace ctb
