#pragma once
// How a look-up compares what the user typed with an entry: case and accents folded
// away, phone numbers by their digits. The main window's find box and quillfen-cli's
// search share it, so that both find the same entries.

#include <QString>

#include <string>
#include <string_view>

namespace wab {
class TWABProps;
}

namespace quillfen {

// The text without accents and without case: decomposed, combining marks dropped,
// case-folded. "Élodie" and "ELODIE" fold alike.
QString FoldForFind(const QString &text);
// The folded UTF-8 text appended; plain ASCII, which nearly every name is, is only
// lowered, without a trip through UTF-16.
void AppendFolded(std::string &out, std::string_view utf8);

// Phone numbers compared however they were written: "+44 (20) 7946-0000" and
// "44 20 79460000" have the same digits.
bool LooksLikePhoneNumber(const QString &text); // digits and " +-()./" only, a digit at least
void AppendPhoneDigits(std::string &out, std::string_view number);
std::string PhoneDigits(std::string_view number);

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
    std::string text;   // the fields other than phone numbers, folded
    std::string phones; // the phone numbers as written, folded
    std::string digits; // the phone numbers' digits
};

// The fields the find box looks in: display name, names, email, company and phones.
TFindRow FindRowOf(const wab::TWABProps &entry);
// Every field of a contact or group (addresses, notes, web pages too).
TFindRow FindRowOfEveryField(const wab::TWABProps &entry);

// The find box's rule: the text among the texts, and among the numbers as written or,
// for a text that reads as a phone number, among their digits.
bool FindRowHolds(const TFindRow &row, const TFindQuery &query);

} // namespace quillfen
