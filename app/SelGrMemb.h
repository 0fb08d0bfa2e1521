#pragma once
// The member selection window: picks a group's members from all contacts.

#include "Form.h"
#include "ObjectList.h"

namespace wab {
class TWAB;
class TWABContact;
} // namespace wab

namespace quillfen {

class TSelGrMembForm : public forms::TForm {
    Q_OBJECT

public:
    TSelGrMembForm();

    // Set by the group editor before each showing; neither is owned.
    wab::TWAB *WAB = nullptr;
    platform::ObjectList<wab::TWABContact> *WorkMembers = nullptr;
};

extern TSelGrMembForm *SelGrMembForm;

} // namespace quillfen
