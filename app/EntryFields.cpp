/*
 * Connects the editor windows' boxes to address book entries through tables of box and property
 * tag. FillFields copies an entry's properties into the boxes when a window is shown, and
 * StoreFields writes them back on OK. The other helpers build labelled boxes, give list lines
 * their text and reject unsaved contacts as group members.
 */
#include "EntryFields.h"

#include <QLineEdit>

#include "Controls.h"
#include "Errors.h"
#include "Memo.h"
#include "WabObj.h"

namespace quillfen {

QString DisplayNameOf(const wab::TWABProps &entry)
{
    // The strict conversion raises the error for a missing name; FillFields converts leniently, so
    // such an entry can still be shown in an editor.
    return QString::fromStdString(entry.GetProp(PR_DISPLAY_NAME).ToText());
}

bool IsSaved(const wab::TWABProps &entry)
{
    return entry.EntryID().cb != 0;
}

void RefuseUnsavedMembers(const QStringList &names)
{
    // The separator carries the inner quotes and the ends are added here: names A and B give "A",
    // "B".
    const QString quoted = QLatin1Char('"') + names.join(QStringLiteral("\", \"")) + QLatin1Char('"');
    const QString text = names.size() == 1
                             ? QStringLiteral("The contact %1 is not saved in the address book, so it cannot be a "
                                              "member of a group. Save it with \"Edit...\" first.")
                             : QStringLiteral("The contacts %1 are not saved in the address book, so they cannot be "
                                              "members of a group. Save them with \"Edit...\" first.");
    throw platform::Exception(text.arg(quoted).toStdString());
}

QLineEdit *LabelledEdit(QWidget *parent, const QString &caption, int labelX, int boxX, int y, int width)
{
    forms::MakeLabel(parent, caption, labelX, y + 4);
    return forms::MakeEdit(parent, boxX, y, width, 21);
}

forms::TMemo *LabelledMemo(QWidget *parent, const QString &caption, int labelX, int boxX, int y, int height)
{
    forms::MakeLabel(parent, caption, labelX, y + 4);
    return forms::MakeMemo(parent, boxX, y, 153, height);
}

void FillFields(std::span<const TEntryField> fields, const wab::TWABProps *entry)
{
    for (const TEntryField &field : fields) {
        const QString text =
            entry == nullptr ? QString() : QString::fromStdString(entry->GetProp(field.tag).ToTextLenient());
        forms::SetControlText(field.box, text);
    }
}

void StoreFields(std::span<const TEntryField> fields, wab::TWABProps &entry)
{
    // Every box is written, changed or not. This only sets properties; the group editor calls
    // SaveList afterwards.
    for (const TEntryField &field : fields)
        entry.SetProp(field.tag, platform::Variant::FromString(forms::ControlText(field.box).toStdString()));
}

} // namespace quillfen
