#pragma once
// The group editor: eleven text properties of one group and its members.

#include "Form.h"

namespace wab {
class TWAB;
class TWABDistList;
} // namespace wab

namespace quillfen {

class TEditGroupForm : public forms::TForm {
    Q_OBJECT

public:
    TEditGroupForm();

    // Set by the caller before each showing; neither is owned. A null Group makes OK
    // create one.
    wab::TWAB *WAB = nullptr;
    wab::TWABDistList *Group = nullptr;
};

extern TEditGroupForm *EditGroupForm;

} // namespace quillfen
