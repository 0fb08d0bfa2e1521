#include "EditGroup.h"

namespace quillfen {

TEditGroupForm *EditGroupForm = nullptr;

TEditGroupForm::TEditGroupForm() : forms::TForm(QStringLiteral("Edit group"), 481, 450) {}

} // namespace quillfen
