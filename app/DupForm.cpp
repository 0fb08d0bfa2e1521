/*
 * Walks the user through groups of contacts that look like one person and merges or skips each.
 * FindGroups searches the book and starts again at the first group, ShowGroup draws
 * groups_[shown_], and the buttons lead back to one of the two. A group holds positions in the
 * book's contact list, which a merge can shift, so every successful merge is followed by a new
 * search. Skipped groups are therefore remembered by entry ids, not by position. When a merge
 * fails, the dialog closes and the caller must ask BookOutOfStep before it goes on with the book.
 */
#include "DupForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <stdexcept>

#include "BookEntries.h"
#include "Controls.h"
#include "Merge.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen {

namespace {

namespace tags = vcard::tags;

// One possible row of the grid; the order in ShownFields is the order of the rows.
struct ShownField {
    quint32 tag;
    const char *label;
};

// The fields a user tells people apart by, in the contact editor's words.
constexpr ShownField ShownFields[] = {
    {tags::DisplayName, "Display name"}, {tags::GivenName, "First name"},     {tags::Surname, "Last name"},
    {tags::Email, "Email"},              {tags::Mobile, "Mobile"},           {tags::HomePhone, "Home phone"},
    {tags::BusinessPhone, "Business phone"}, {tags::BusinessFax, "Business fax"}, {tags::Company, "Company"},
    {tags::Profession, "Profession"},    {tags::HomeStreet, "Home street"},  {tags::HomeCity, "Home city"},
    {tags::BusinessStreet, "Business street"}, {tags::BusinessCity, "Business city"}, {tags::Comment, "Notes"},
};

// Line breaks become spaces so that a value fits one grid row. ShowGroup compares these texts, so
// a line break and a space in the same place count as equal.
QString FieldText(const wab::TWABProps &entry, quint32 tag)
{
    return QString::fromStdString(entry.GetProp(tag).ToTextLenient()).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

// The other values an entry keeps (second emails, photos ...), one line per property,
// its name and the start of its value.
QString KeptText(const wab::TWABContact &contact)
{
    QStringList lines;
    for (const vcard::VCardProperty &p : transfer::entryOf(contact, false).kept) {
        if (p.params.has(QStringLiteral("X-QUILLFEN-FIELD")))
            continue;
        // Binary data and long values are shortened to keep the cell readable; a cell may read
        // "NICKNAME Annie; PHOTO (data)".
        const QString value = p.isBinary ? QStringLiteral("(data)") : p.value().left(40);
        lines.append(p.name + QLatin1Char(' ') + value);
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace

TDupForm::TDupForm(QWidget *owner, wab::TWAB &book)
    : forms::TForm(QStringLiteral("Duplicates"), 513, 337), book_(book)
{
    // The flags are passed along because setParent with the parent alone clears them, and the
    // dialog would become a plain child inside owner.
    setParent(owner, windowFlags());
    ReasonLabel = forms::MakeLabel(this, QString(), 8, 8);
    ReasonLabel->setFixedWidth(497);
    ValuesGrid = new QTableWidget(this);
    ValuesGrid->setGeometry(8, 28, 497, 177);
    ValuesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Otherwise Tab would move from cell to cell and not reach the list and the buttons.
    ValuesGrid->setTabKeyNavigation(false);
    ValuesGrid->setAccessibleName(QStringLiteral("Differing values"));
    // Rows of the list boxes' height, the entries sharing the width.
    ValuesGrid->verticalHeader()->setDefaultSectionSize(17);
    ValuesGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    KeepLabel = forms::MakeLabel(this, QStringLiteral("&Keep this entry, merge the others into it:"), 8, 213);
    KeepLB = new QListWidget(this);
    KeepLB->setGeometry(8, 229, 409, 73);
    KeepLabel->setBuddy(KeepLB);
    MergeBtn = forms::MakeButton(this, QStringLiteral("&Merge"), 430, 229, 75, 21);
    SkipBtn = forms::MakeButton(this, QStringLiteral("&Skip"), 430, 256, 75, 21);
    CloseBtn = forms::MakeButton(this, QStringLiteral("Close"), 430, 283, 75, 21);
    StatusLabel = forms::MakeLabel(this, QString(), 8, 313);
    StatusLabel->setFixedWidth(497);
    StatusLabel->setWordWrap(true);
    setTabOrder(ValuesGrid, KeepLB);
    setTabOrder(KeepLB, MergeBtn);
    setTabOrder(MergeBtn, SkipBtn);
    setTabOrder(SkipBtn, CloseBtn);
    SetFirstControl(KeepLB);
    forms::OnClick(MergeBtn, [this] { MergeBtnClick(); });
    forms::OnClick(SkipBtn, [this] { SkipBtnClick(); });
    SetModalButton(CloseBtn, forms::mrCancel);
}

// skipped_ and merged_ are not cleared here, so a second Run of the same form still leaves out the
// groups skipped in the first.
int TDupForm::Run()
{
    FindGroups();
    return ShowModal();
}

// The ids are sorted, so the key does not depend on the order in which the search lists the
// contacts. Each id is preceded by its length: "ab" and "c" give "2:ab1:c", while "a" and "bc"
// give "1:a2:bc"; simply joined, both would be "abc".
std::string TDupForm::GroupKey(const dedup::DuplicateGroup &group) const
{
    std::vector<std::string> ids;
    for (const int i : group.contacts) {
        const SBinary &id = book_.Contacts(i)->EntryID();
        // Entry ids are binary and may contain zero bytes, so they are copied by length.
        ids.emplace_back(reinterpret_cast<const char *>(id.lpb), id.cb);
    }
    std::sort(ids.begin(), ids.end());
    std::string key;
    for (const std::string &id : ids)
        key += std::to_string(id.size()) + ':' + id;
    return key;
}

void TDupForm::FindGroups()
{
    groups_ = dedup::findDuplicates(book_);
    // Only a group with exactly the same contacts stays hidden. If A, B and C were skipped and a
    // later search finds only A and B, that group is shown.
    std::erase_if(groups_, [this](const dedup::DuplicateGroup &group) { return skipped_.count(GroupKey(group)) != 0; });
    shown_ = 0;
    ShowGroup();
}

void TDupForm::ShowGroup()
{
    ValuesGrid->clear();
    KeepLB->clear();
    // False when nothing was found and also after the last group was skipped, when shown_ equals
    // the number of groups.
    const bool any = shown_ < groups_.size();
    forms::EnableControl(MergeBtn, any, CloseBtn);
    forms::EnableControl(SkipBtn, any, CloseBtn);
    forms::EnableControl(KeepLB, any, CloseBtn);
    if (!any) {
        ReasonLabel->setText(QStringLiteral("No more duplicates."));
        // clear() removes the cells and headers but keeps the table's size, so the empty rows and
        // columns are taken away here.
        ValuesGrid->setRowCount(0);
        ValuesGrid->setColumnCount(0);
        return;
    }
    const dedup::DuplicateGroup &group = groups_[shown_];
    ReasonLabel->setText(QStringLiteral("Group %1 of %2: %3")
                             .arg(shown_ + 1)
                             .arg(groups_.size())
                             .arg(group.reasonText()));
    std::vector<const wab::TWABContact *> contacts;
    for (const int i : group.contacts)
        contacts.push_back(book_.Contacts(i));
    QStringList names;
    for (const wab::TWABContact *contact : contacts)
        names.append(FieldText(*contact, tags::DisplayName));
    // Only the values in which they differ: what the user decides by.
    std::vector<std::pair<QString, QStringList>> rows;
    const auto addRow = [&](const QString &label, const QStringList &values) {
        // One value unlike the first is enough for a row, and an empty value counts: a mobile
        // number that only one entry has is shown.
        if (std::any_of(values.begin(), values.end(), [&](const QString &v) { return v != values.front(); }))
            rows.emplace_back(label, values);
    };
    for (const ShownField &field : ShownFields) {
        QStringList values;
        for (const wab::TWABContact *contact : contacts)
            values.append(FieldText(*contact, field.tag));
        addRow(QLatin1String(field.label), values);
    }
    QStringList kept;
    for (const wab::TWABContact *contact : contacts)
        kept.append(KeptText(*contact));
    addRow(QStringLiteral("Other values"), kept);

    // The size has to be set first: header labels and cells are accepted only for columns and rows
    // that exist.
    ValuesGrid->setColumnCount(static_cast<int>(contacts.size()));
    ValuesGrid->setRowCount(static_cast<int>(rows.size()));
    ValuesGrid->setHorizontalHeaderLabels(names);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        ValuesGrid->setVerticalHeaderItem(r, new QTableWidgetItem(rows[r].first));
        for (int c = 0; c < rows[r].second.size(); ++c)
            ValuesGrid->setItem(r, c, new QTableWidgetItem(rows[r].second[c]));
    }
    // The list follows the order of group.contacts. MergeBtnClick relies on this, as it takes the
    // row number as the index into the group, so entries of the same name stay distinct.
    for (const QString &name : names)
        KeepLB->addItem(name);
    KeepLB->setCurrentRow(0);
    // On the first call, from Run, the dialog is not yet visible; SetFirstControl takes care of
    // the focus then.
    if (isVisible())
        KeepLB->setFocus();
}

void TDupForm::MergeBtnClick()
{
    if (shown_ >= groups_.size())
        return;
    const dedup::DuplicateGroup &group = groups_[shown_];
    // currentRow is -1 when no row is selected; the first entry is kept then.
    const int keep = std::max(KeepLB->currentRow(), 0);
    // The survivor goes first and the others follow in their order: with contacts 4, 7, 9 and row
    // 1 selected, the list is 7, 4, 9.
    std::vector<wab::TWABContact *> contacts{book_.Contacts(group.contacts[static_cast<std::size_t>(keep)])};
    for (std::size_t i = 0; i < group.contacts.size(); ++i)
        if (static_cast<int>(i) != keep)
            contacts.push_back(book_.Contacts(group.contacts[i]));
    // Read before the merge, which may change or move the contact objects.
    const QString survivor = FieldText(*contacts.front(), tags::DisplayName);
    const dedup::MergeResult result = dedup::mergeContacts(book_, contacts, dedup::defaultUndoFolder());
    if (!result.done) {
        // The groups shown came from objects the file may no longer match: the dialog
        // ends, and the main window reads the book again.
        bookOutOfStep_ = true;
        done(forms::mrCancel);
        throw std::runtime_error(result.error.toStdString());
    }
    merged_ = true;
    StatusLabel->setText(
        QStringLiteral("Merged into %1. Importing %2 undoes it.").arg(survivor, result.undoFile));
    // This replaces groups_, so the reference group must not be used after it.
    FindGroups();
}

void TDupForm::SkipBtnClick()
{
    if (shown_ >= groups_.size())
        return;
    // Advancing shown_ only passes the group for now; the stored key keeps it hidden when a merge
    // causes a new search.
    skipped_.insert(GroupKey(groups_[shown_]));
    ++shown_;
    StatusLabel->clear();
    ShowGroup();
}

} // namespace quillfen
