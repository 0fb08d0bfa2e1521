#include "SelGrMemb.h"

namespace quillfen {

TSelGrMembForm *SelGrMembForm = nullptr;

TSelGrMembForm::TSelGrMembForm() : forms::TForm(QStringLiteral("Select Group Members"), 473, 393) {}

} // namespace quillfen
