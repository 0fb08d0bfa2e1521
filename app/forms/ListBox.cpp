/*
 * Shows lines of text, each with an untyped object pointer, in a list view with rows of one fixed
 * height that a handler may draw itself. TListBox checks indexes and passes changes to TListItems,
 * which holds the lines and notifies the view; TRowDelegate sends painting back to PaintRow. Two
 * counters, programmatic_ and updateCount_, keep OnClick quiet while the program itself changes
 * the lines or the selection. BeginUpdate and EndUpdate must be paired, and since a batch ends in
 * a model reset, a selection made inside it is lost.
 */
#include "ListBox.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application.h"
#include "VisibleText.h"

namespace forms {

// The lines of a list box. Inside a batch the view is told nothing until the batch
// ends, when it learns everything at once.
class TListItems : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : Count();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Inside a batch the view may still ask for rows that lines_ has already lost, hence the
        // test against Count().
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count())
            return {};
        return lines_[static_cast<std::size_t>(index.row())].text;
    }

    int Count() const { return static_cast<int>(lines_.size()); }
    const QString &Text(int index) const { return lines_[static_cast<std::size_t>(index)].text; }
    void *Object(int index) const { return lines_[static_cast<std::size_t>(index)].object; }

    void BeginBatch()
    {
        // The reset opens here and stays open until EndBatch. Add, Delete, Clear and SetText
        // change lines_ silently in between, because insert and remove notices must not be nested
        // in a reset.
        beginResetModel();
        inBatch_ = true;
    }

    void EndBatch()
    {
        inBatch_ = false;
        endResetModel();
    }

    int Add(const QString &text, void *object)
    {
        const int row = Count();
        // The view has to be told the row range before lines_ changes, and again afterwards. With
        // 3 lines the new one gets row 3, the old count.
        if (!inBatch_)
            beginInsertRows(QModelIndex(), row, row);
        lines_.push_back({text, object});
        if (!inBatch_)
            endInsertRows();
        return row;
    }

    void Delete(int index)
    {
        if (!inBatch_)
            beginRemoveRows(QModelIndex(), index, index);
        lines_.erase(lines_.begin() + index);
        if (!inBatch_)
            endRemoveRows();
    }

    void Clear()
    {
        if (!inBatch_)
            beginResetModel();
        lines_.clear();
        if (!inBatch_)
            endResetModel();
    }

    void SetText(int index, const QString &text)
    {
        lines_[static_cast<std::size_t>(index)].text = text;
        if (!inBatch_)
            emit dataChanged(this->index(index), this->index(index));
    }

private:
    struct Line {
        QString text;
        // Kept and handed back as given; it is neither dereferenced nor freed here, so its
        // lifetime is the caller's concern.
        void *object;
    };
    std::vector<Line> lines_;
    bool inBatch_ = false;
};

namespace {

class TRowDelegate : public QStyledItemDelegate {
public:
    explicit TRowDelegate(TListBox *list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        TOwnerDrawState state = 0;
        if (option.state & QStyle::State_Selected)
            state |= odSelected;
        if (option.state & QStyle::State_HasFocus)
            state |= odFocused;
        list_->PaintRow(*painter, index.row(), option.rect, state);
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {1, TListBox::ItemHeight};
    }

private:
    TListBox *list_;
};

// Changes made by the program are not the user's clicks.
class TProgrammatic {
public:
    // A depth rather than a flag: when guards nest, the count goes 1, 2, 1, 0, and the end of the
    // inner one does not lift the outer one's protection.
    explicit TProgrammatic(int &depth) : depth_(depth) { ++depth_; }
    ~TProgrammatic() { --depth_; }
    TProgrammatic(const TProgrammatic &) = delete;
    TProgrammatic &operator=(const TProgrammatic &) = delete;

private:
    int &depth_;
};

} // namespace

TListBox::TListBox(QWidget *parent) : QListView(parent), items_(new TListItems(this))
{
    // setModel also creates the selection model that the selection methods use. Model and delegate
    // have the list as their parent, which deletes them.
    setModel(items_);
    setItemDelegate(new TRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row height is given; the descenders of g, j, p and q must stay inside it.
    setFont(RowFont(font()));
}

QFont TListBox::RowFont(QFont font)
{
    // A font sized in points reports a pixel size of -1; it is given one in pixels first, so that
    // the loop below can shrink it step by step.
    if (font.pixelSize() <= 0)
        font.setPixelSize(QFontMetrics(font).height());
    // What counts is the ink below the baseline of a line drawn from the row's top, not
    // the face's nominal descent, which most faces make roomier than their letters.
    const auto bottom = [](const QFont &face) {
        const QFontMetrics metrics(face);
        // The baseline lies at the ascent and bottom() is the last inked line below it, so the + 1
        // turns a position into a height: ascent 10 and bottom 2 give 13 pixels.
        return metrics.ascent() + metrics.tightBoundingRect(QStringLiteral("gjpqy")).bottom() + 1;
    };
    while (font.pixelSize() > 6 && bottom(font) > ItemHeight)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

TListBox::~TListBox() = default;

int TListBox::Count() const
{
    return items_->Count();
}

int TListBox::Add(const QString &text, void *object)
{
    TProgrammatic guard(programmatic_);
    return items_->Add(text, object);
}

void TListBox::Delete(int index)
{
    CheckIndex(index);
    // Removing a selected row changes the selection, which would otherwise count as a user's
    // click.
    TProgrammatic guard(programmatic_);
    items_->Delete(index);
}

void TListBox::Clear()
{
    TProgrammatic guard(programmatic_);
    items_->Clear();
}

QString TListBox::Text(int index) const
{
    CheckIndex(index);
    return items_->Text(index);
}

void TListBox::SetText(int index, const QString &text)
{
    CheckIndex(index);
    items_->SetText(index, text);
}

void *TListBox::Object(int index) const
{
    CheckIndex(index);
    return items_->Object(index);
}

void TListBox::SetExtendedSelect(bool extended)
{
    setSelectionMode(extended ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

int TListBox::ItemIndex() const
{
    // The selection comes in no set order, so the lowest row is sought: rows 4, 2 and 7 give 2,
    // and no selection gives -1.
    int first = -1;
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

void TListBox::SetItemIndex(int index)
{
    TProgrammatic guard(programmatic_);
    if (index < 0) {
        selectionModel()->clear();
        return;
    }
    CheckIndex(index);
    selectionModel()->setCurrentIndex(items_->index(index), QItemSelectionModel::ClearAndSelect);
}

bool TListBox::Selected(int index) const
{
    CheckIndex(index);
    return selectionModel()->isSelected(items_->index(index));
}

void TListBox::SetSelected(int index, bool selected)
{
    CheckIndex(index);
    TProgrammatic guard(programmatic_);
    selectionModel()->select(items_->index(index),
                             selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

void TListBox::BeginUpdate()
{
    if (updateCount_++ == 0) {
        setUpdatesEnabled(false);
        items_->BeginBatch();
    }
}

void TListBox::EndUpdate()
{
    // An EndUpdate without a BeginUpdate does nothing. After two BeginUpdate calls the first
    // EndUpdate only lowers the count from 2 to 1, and the second ends the batch.
    if (updateCount_ == 0 || --updateCount_ > 0)
        return;
    // updateCount_ is already 0 here, so this guard alone keeps selection changes caused by the
    // reset from reaching OnClick.
    TProgrammatic guard(programmatic_);
    items_->EndBatch();
    setUpdatesEnabled(true);
}

void TListBox::PaintRow(QPainter &painter, int index, const QRect &rect, TOwnerDrawState state)
{
    // The highlight does not fade when the window loses focus.
    const QPalette::ColorGroup group = QPalette::Active;
    const bool selected = (state & odSelected) != 0;
    painter.save();
    painter.setFont(font());
    painter.setPen(palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter.setBrush(palette().color(group, selected ? QPalette::Highlight : QPalette::Base));
    // Font, pen and brush are set beforehand for either way of drawing. RunHandler stops a
    // handler's exception, so restore() is still reached and the focus frame does not inherit the
    // handler's painter settings.
    if (OnDrawItem)
        RunHandler([&] { OnDrawItem(*this, index, painter, rect, state); });
    else
        DrawStandard(painter, index, rect);
    painter.restore();

    if (state & odFocused) {
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = rect;
        frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
        frame.backgroundColor = palette().color(group, selected ? QPalette::Highlight : QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
}

void TListBox::DrawStandard(QPainter &painter, int index, const QRect &rect) const
{
    painter.fillRect(rect, painter.brush());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | (ShowAccelChar ? Qt::TextShowMnemonic : 0);
    painter.drawText(rect.adjusted(2, 0, 0, 0), flags, VisibleLine(items_->Text(index)));
}

void TListBox::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QListView::selectionChanged(selected, deselected);
    // Arrow keys and type-ahead get here too, so OnClick is not limited to the mouse.
    if (programmatic_ == 0 && updateCount_ == 0 && OnClick)
        RunHandler(OnClick);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    QListView::mouseDoubleClickEvent(event);
    if (OnDblClick)
        RunHandler(OnDblClick);
}

void TListBox::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && OnEnterKey) {
        // Accepted and not passed on, so that Enter does not also press a default button of the
        // form.
        event->accept();
        RunHandler(OnEnterKey);
        return;
    }
    // On entering the list the view puts its cursor on the first line without
    // selecting it, and an arrow key would then move on from there: with nothing
    // selected, the first arrow key selects the first line instead.
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && Count() > 0 &&
        !selectionModel()->hasSelection()) {
        event->accept();
        const QModelIndex first = items_->index(0);
        // Set on the selection model directly: SetItemIndex would hold a guard, and OnClick would
        // not run for this key press.
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
        scrollTo(first);
        return;
    }
    QListView::keyPressEvent(event);
}

void TListBox::keyboardSearch(const QString &search)
{
    if (!SearchFold || search.isEmpty() || Count() == 0) {
        QListView::keyboardSearch(search);
        return;
    }
    // Letters typed within the interval join up into one prefix; after a longer pause the search
    // begins afresh.
    if (!searchClock_.isValid() || searchClock_.elapsed() > QApplication::keyboardInputInterval())
        searchText_.clear();
    searchClock_.start();
    searchText_ += search;
    const QString needle = SearchFold(searchText_);
    // A first letter looks from the line after the current one, so that typing it again
    // goes on to the next match; more letters refine from the current line.
    const int current = std::max(currentIndex().row(), 0);
    // Equal sizes mean that searchText_ was empty before this call. With 5 lines and row 3
    // current, a first letter tries rows 4, 0, 1, 2, 3, while a second letter starts again at row
    // 3.
    const int start = searchText_.size() == search.size() && currentIndex().isValid() ? current + 1 : current;
    for (int i = 0; i < Count(); ++i) {
        const int row = (start + i) % Count();
        if (SearchFold(Text(row)).startsWith(needle)) {
            const QModelIndex found = items_->index(row);
            selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
            scrollTo(found);
            return;
        }
    }
}

void TListBox::CheckIndex(int index) const
{
    // Valid indexes run from 0 to Count() - 1; the vector access behind this check does no
    // checking of its own.
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace forms
