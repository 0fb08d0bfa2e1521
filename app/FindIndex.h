#pragma once
// What the main window's find box searches: for each row of the list, the texts of its
// entry that a user looks for (display name, names, email, phone numbers, company),
// folded once and laid end to end, so that a keystroke is one pass of a fast substring
// search over prepared bytes instead of a walk over the entries.

#include <QString>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "TextFold.h"

namespace wab {
class TWABProps;
}

namespace quillfen {

// What the user typed, folded once per keystroke (UTF-8: a match of whole characters
// in UTF-8 is a match of the characters).
struct TFindQuery {
    std::string text;
    // The digits alone when the text reads as a phone number ("+44 (20) 7946"), so that
    // it finds a number however it was written; empty otherwise.
    std::string digits;

    bool Empty() const { return text.empty(); }
};

TFindQuery PrepareFindQuery(const QString &typed);

// One row's searched texts, prepared, each field ended by a line break.
struct TFindRow {
    std::string text;   // names, email and company, folded
    std::string phones; // the phone numbers as written, folded
    std::string digits; // the phone numbers' digits
};

TFindRow FindRowOf(const wab::TWABProps &entry);

class TFindIndex {
public:
    // One kind of prepared text of every row, end to end, each row's part ended by a
    // line break, which no query holds: no match runs from one row into the next.
    class Column {
    public:
        void Clear();
        void Append(std::string_view row);
        void Replace(int row, std::string_view text);
        void Remove(int row);
        std::string_view Row(int row) const;
        bool RowHolds(int row, std::string_view needle) const;
        // The first row at or after row holding needle; -1 when none does.
        int FirstFrom(std::string_view needle, int row) const;

    private:
        // A byte seen less often than once in this many is worth scanning for alone.
        static constexpr std::size_t RareByteSpacing = 64;

        void Count(std::string_view text, int sign);
        std::size_t Search(std::string_view needle, std::size_t from) const;
        int RowAt(std::size_t offset) const;
        std::size_t Start(int row) const { return starts_[static_cast<std::size_t>(row)]; }

        std::string bytes_;
        std::vector<std::size_t> starts_{0}; // one more than the rows: the end
        std::array<std::size_t, 256> counts_{}; // how often each byte occurs
    };

    // Forgets every row: the list was refilled, the index is built again on demand.
    void Reset();
    bool Built() const { return built_; }
    void Build(const std::vector<TFindRow> &rows);

    // Keeps the index in step with the list's rows; no-ops while it is not built.
    void UpdateRow(int row, const TFindRow &prepared);
    void RemoveRow(int row);

    int Count() const { return count_; }
    const Column &Texts() const { return text_; }
    const Column &Phones() const { return phones_; }

    // The first matching row met walking from start by step (+1 or -1) through every
    // row once, wrapping around at either end; -1 when none matches.
    int Find(const TFindQuery &query, int start, int step) const;

private:
    class Walk;
    static constexpr int NearbyRows = 64;

    bool RowMatches(int row, const TFindQuery &query) const;

    // A text that reads as a phone number is looked for among the numbers' digits,
    // which holds every match among the numbers as written; any other among the
    // numbers as written. Both look among the names, email and company.
    Column text_;
    Column phones_;
    Column digits_;
    int count_ = 0;
    bool built_ = false;
};

} // namespace quillfen
