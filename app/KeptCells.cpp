/*
 * Converts a property to the texts of its three cells and back. The property's name decides the
 * form of the value: parts joined by ";", a list joined by ", ", or plain text. Reading and
 * writing share the same two name tests, so a name added to one of them changes both directions
 * together.
 */
#include "KeptCells.h"

#include <QRegularExpression>

namespace quillfen {

namespace {

// Values whose parts stand apart: shown with ";" between them, as the card has them.
bool IsStructured(const QString &name)
{
    return name == u"ADR" || name == u"N" || name == u"ORG" || name == u"GENDER";
}

// Values that are lists: shown with ", " between the items.
bool IsList(const QString &name)
{
    return name == u"CATEGORIES" || name == u"NICKNAME";
}

} // namespace

QString PropertyName(const vcard::VCardProperty &property)
{
    return property.group.isEmpty() ? property.name : property.group + QLatin1Char('.') + property.name;
}

QString PropertyTypes(const vcard::VCardProperty &property)
{
    return property.params.values(QStringLiteral("TYPE")).join(QLatin1Char(','));
}

QString PropertyValue(const vcard::VCardProperty &property)
{
    if (IsStructured(property.name))
        return property.components().join(QLatin1Char(';'));
    if (IsList(property.name))
        return property.listValues().join(QStringLiteral(", "));
    return property.value();
}

void SetPropertyCells(vcard::VCardProperty &property, const QString &name, const QString &types,
                      const QString &value)
{
    // A name is letters, digits and hyphens; anything else would break the line.
    static const QRegularExpression notInName(QStringLiteral("[^A-Za-z0-9-]"));
    // The last dot divides group from name: "item1.x-foo" gives the group "item1" and the name
    // "X-FOO". A name with no allowed characters ends up empty, and the dialog then writes no
    // line.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    property.group = dot < 0 ? QString() : name.left(dot).remove(notInName);
    property.name = name.mid(dot + 1).remove(notInName).toUpper();
    // Old types go first, or they would remain beside the new ones.
    property.params.remove(QStringLiteral("TYPE"));
    for (const QString &type : types.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!type.trimmed().isEmpty())
            property.params.add(QStringLiteral("TYPE"), type.trimmed().toLower());
    // Tests the name just set, so renaming a NOTE to ORG splits its value at ";".
    if (IsStructured(property.name)) {
        property.setComponents(value.split(QLatin1Char(';')));
    } else if (IsList(property.name)) {
        QStringList values;
        for (const QString &item : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            values << item.trimmed();
        property.setListValues(values);
    } else {
        property.setValue(value);
    }
}

} // namespace quillfen
