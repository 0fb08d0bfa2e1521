/*
 * Edits category names inside a contact's kept properties. Each edit reads a line's plain values
 * through `listValues`, changes them and writes the line back with `setListValues`, which escapes
 * them again; names are matched by `categoryKey`, while the spelling stored is the trimmed one
 * given. A line is written back only for a change, since the round trip also normalises spaces and
 * drops empty items. The group functions at the end use a marker property in the group's own kept
 * list.
 */
#include "VCardCategories.h"

#include <algorithm>

namespace quillfen::vcard {

namespace {

const QString kCategories = QStringLiteral("CATEGORIES");
const QString kCategoryGroup = QStringLiteral("X-QUILLFEN-CATEGORY-GROUP");

bool isCategories(const VCardProperty &p)
{
    return p.name == kCategories && !p.isBinary;
}

// Takes every value naming `key` out of the property; true when one went.
bool dropValues(VCardProperty &p, const QString &key)
{
    QStringList values = p.listValues();
    if (values.removeIf([&](const QString &value) { return categoryKey(value) == key; }) == 0)
        return false;
    // Reached only when a value went, so a line that never named the category keeps its text
    // exactly.
    p.setListValues(values);
    return true;
}

} // namespace

QString categoryKey(const QString &name)
{
    return name.trimmed().toCaseFolded();
}

QStringList categoriesOf(const QList<VCardProperty> &kept)
{
    QStringList names;
    for (const VCardProperty &p : kept)
        if (isCategories(p))
            names.append(p.listValues());
    return names;
}

bool holdsCategory(const QList<VCardProperty> &kept, const QString &name)
{
    const QString key = categoryKey(name);
    const QStringList names = categoriesOf(kept);
    return std::any_of(names.cbegin(), names.cend(), [&](const QString &listed) { return categoryKey(listed) == key; });
}

bool addCategory(QList<VCardProperty> &kept, const QString &name)
{
    const QString added = name.trimmed();
    if (added.isEmpty() || holdsCategory(kept, added))
        return false;
    // `holdsCategory` has looked through all the lines by now, so the name is new to the whole
    // card, not just to this first line.
    const auto line = std::find_if(kept.begin(), kept.end(), isCategories);
    if (line == kept.end()) {
        VCardProperty categories;
        categories.name = kCategories;
        categories.setListValues({added});
        kept.append(std::move(categories));
        return true;
    }
    QStringList values = line->listValues();
    // An empty CATEGORIES line holds no value: the name is its first.
    values.removeIf([](const QString &value) { return value.trimmed().isEmpty(); });
    values.append(added);
    line->setListValues(values);
    return true;
}

bool removeCategory(QList<VCardProperty> &kept, const QString &name)
{
    const QString key = categoryKey(name);
    if (key.isEmpty())
        return false;
    bool changed = false;
    // Runs from the end so that removing a line does not shift those still to be visited.
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        VCardProperty &p = kept[i];
        if (!isCategories(p) || !dropValues(p, key))
            continue;
        changed = true;
        if (p.listValues().join(QString()).trimmed().isEmpty())
            kept.removeAt(i);
    }
    return changed;
}

bool renameCategory(QList<VCardProperty> &kept, const QString &from, const QString &to)
{
    const QString key = categoryKey(from);
    const QString renamed = to.trimmed();
    // This case has to come before the `holdsCategory` test below: for "staff" to "Staff" the card
    // already holds the new name by key, and the value would be removed instead of respelled.
    if (key == categoryKey(renamed) && !renamed.isEmpty()) {
        // Only the case or the spaces changed: the value takes the new spelling.
        bool changed = false;
        for (VCardProperty &p : kept) {
            if (!isCategories(p))
                continue;
            QStringList values = p.listValues();
            for (QString &value : values)
                if (categoryKey(value) == key && value != renamed) {
                    value = renamed;
                    changed = true;
                }
            if (changed)
                p.setListValues(values);
        }
        return changed;
    }
    // With the new name already listed, renaming would leave it twice, so the old one just goes:
    // "Staff,Team" with Staff renamed to Team becomes "Team". An empty new name also amounts to a
    // removal.
    if (renamed.isEmpty() || holdsCategory(kept, renamed))
        return removeCategory(kept, from);
    for (VCardProperty &p : kept) {
        if (!isCategories(p))
            continue;
        QStringList values = p.listValues();
        const auto first = std::find_if(values.begin(), values.end(),
                                        [&](const QString &value) { return categoryKey(value) == key; });
        if (first == values.end())
            continue;
        *first = renamed;
        p.setListValues(values);
        // The two keys differ here, so this cannot take the new name: "Staff,Work,staff" renamed
        // to Team ends as "Team,Work". It may remove lines from `kept`, which would invalidate `p`
        // and the loop, hence the return straight after.
        removeCategory(kept, from);  // any second value naming it
        return true;
    }
    return false;
}

void markCategoryGroup(VCardEntry &group)
{
    // Keeps the marker single when a group is marked again.
    if (isCategoryGroup(group))
        return;
    VCardProperty mark;
    mark.name = kCategoryGroup;
    mark.setValue(QStringLiteral("1"));
    group.kept.append(std::move(mark));
}

bool isCategoryGroup(const VCardEntry &group)
{
    return std::any_of(group.kept.cbegin(), group.kept.cend(),
                       [](const VCardProperty &p) { return p.name == kCategoryGroup; });
}

bool onlyACategory(const VCardEntry &group)
{
    // Only the tags are looked at, not the values. A marked group with no fields at all also
    // passes, while an unmarked one fails whatever it holds.
    return isCategoryGroup(group) && std::all_of(group.fields.keyBegin(), group.fields.keyEnd(), [](quint32 tag) {
               return tag == tags::DisplayName;
           });
}

}  // namespace quillfen::vcard
