/*
 * Registers the faces Qt tries, in the order listed, when "MS Sans Serif", the layout font, is not
 * installed.
 */
#include "Fonts.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace forms {

void UseLayoutFonts()
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
}

} // namespace forms
