#pragma once
// A kept property as the cells of a row in "More...": its name (with its group), its
// types and its value as plain text, and back.

#include <QString>

#include "VCard.h"

namespace quillfen {

// The cells of a property: its name (with its group), its types and its value as text.
QString PropertyName(const vcard::VCardProperty &property);
QString PropertyTypes(const vcard::VCardProperty &property);
QString PropertyValue(const vcard::VCardProperty &property);
// The reverse: sets the name, types and value from the cells, keeping the rest.
void SetPropertyCells(vcard::VCardProperty &property, const QString &name, const QString &types,
                      const QString &value);

} // namespace quillfen
