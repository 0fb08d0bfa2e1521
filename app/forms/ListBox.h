#pragma once
// A list box of text lines with fixed 13-pixel rows. Each line may carry a reference
// to an object it stands for (never owned). Rows are drawn by a per-row callback when
// one is set, otherwise the standard way.

#include <QElapsedTimer>
#include <QFont>
#include <QListView>
#include <QString>

#include <functional>

class QPainter;

namespace forms {

class TListItems;

enum TOwnerDrawStateFlag { odSelected = 0x1, odFocused = 0x2 };
using TOwnerDrawState = int;

class TListBox : public QListView {
    Q_OBJECT

public:
    // Before the callback runs, the painter carries the list's font, a pen of the text
    // colour and a brush of the background (both highlight colours on a selected row);
    // after it, the focus frame is drawn on the focused row.
    using DrawItemEvent = std::function<void(TListBox &control, int index, QPainter &canvas, const QRect &rect,
                                             TOwnerDrawState state)>;

    static constexpr int ItemHeight = 13;

    explicit TListBox(QWidget *parent);
    ~TListBox() override;

    TListBox(const TListBox &) = delete;
    TListBox &operator=(const TListBox &) = delete;

    int Count() const;
    // Returns the index of the new line.
    int Add(const QString &text, void *object = nullptr);
    void Delete(int index);
    void Clear();
    QString Text(int index) const;
    void SetText(int index, const QString &text);
    void *Object(int index) const;

    // Click, Ctrl+click and Shift+click select several lines.
    void SetExtendedSelect(bool extended);

    // The selected line (the first one under extended selection), -1 when none.
    int ItemIndex() const;
    // -1 selects nothing.
    void SetItemIndex(int index);
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);

    // Repaint is suspended from the first BeginUpdate to the matching EndUpdate; lines
    // added in between reach the view in one step.
    void BeginUpdate();
    void EndUpdate();

    // Whether "&" in a line underlines the next character in the standard drawing.
    bool ShowAccelChar = true;

    // The user changed the selection with the mouse or the keyboard.
    std::function<void()> OnClick;
    // A double click anywhere in the list.
    std::function<void()> OnDblClick;
    // Enter or Return pressed in the list. Unset, the key goes on to the window, whose
    // default button takes it.
    std::function<void()> OnEnterKey;
    DrawItemEvent OnDrawItem;
    // Set, typing letters in the list finds the next line whose folded text starts with
    // the folded letters typed (accent- and case-blind when the fold is).
    std::function<QString(const QString &)> SearchFold;

    // The font the rows are drawn in: the given one, made small enough that a line's
    // ascent and descent fit the fixed row height.
    static QFont RowFont(QFont font);

    // Paints one row as the view does; the view's delegate calls it.
    void PaintRow(QPainter &painter, int index, const QRect &rect, TOwnerDrawState state);

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyboardSearch(const QString &search) override;

private:
    void CheckIndex(int index) const;
    void DrawStandard(QPainter &painter, int index, const QRect &rect) const;

    TListItems *items_;
    int updateCount_ = 0;
    int programmatic_ = 0;
    QString searchText_;
    QElapsedTimer searchClock_;
};

// Keeps a list in one batch update for as long as it lives, so that the batch ends on
// every path out of a refill.
class TBatchUpdate {
public:
    explicit TBatchUpdate(TListBox &list) : list_(list) { list_.BeginUpdate(); }
    ~TBatchUpdate() { list_.EndUpdate(); }

    TBatchUpdate(const TBatchUpdate &) = delete;
    TBatchUpdate &operator=(const TBatchUpdate &) = delete;

private:
    TListBox &list_;
};

} // namespace forms
