#pragma once
// What the main window's find box searches: for each row of the list, the texts of its
// entry that a user looks for (display name, names, email, phone numbers, company),
// folded once so that a keystroke is one pass over prepared strings.

#include <QString>

#include <vector>

namespace wab {
class TWABProps;
}

namespace quillfen {

// The text without accents and without case: decomposed, combining marks dropped,
// case-folded. "Élodie Łukasz" and "elodie łukasz" fold alike.
QString FoldForFind(const QString &text);

// What the user typed, folded once per keystroke.
struct TFindQuery {
    QString text;
    // The digits alone when the text reads as a phone number ("+44 (20) 7946"), so that
    // it finds a number however it was written; empty otherwise.
    QString digits;

    bool Empty() const { return text.isEmpty(); }
};

TFindQuery PrepareFindQuery(const QString &typed);

// One row's searched texts, prepared.
struct TFindRow {
    QString text;   // the folded fields, one per line
    QString digits; // the phone numbers' digits, one number per line
};

TFindRow FindRowOf(const wab::TWABProps &entry);

class TFindIndex {
public:
    // Forgets every row: the list was refilled, the index is built again on demand.
    void Reset();
    bool Built() const { return built_; }
    void Build(std::vector<TFindRow> rows);

    // Keeps the index in step with the list's rows; no-ops while it is not built.
    void UpdateRow(int row, TFindRow prepared);
    void RemoveRow(int row);

    int Count() const { return static_cast<int>(rows_.size()); }
    const TFindRow &Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    bool Matches(int row, const TFindQuery &query) const;

    // The first matching row met walking from start by step (+1 or -1) through every
    // row once, wrapping around at either end; -1 when none matches.
    int Find(const TFindQuery &query, int start, int step) const;

private:
    std::vector<TFindRow> rows_;
    bool built_ = false;
};

} // namespace quillfen
