#pragma once
// The contacts of an open book that are probably the same person, found by keys that
// two writings of one person share (an email, a phone number's digits, a name without
// case, accents, order or titles), bucketed and joined, never compared pair by pair.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace wab {
class TWAB;
class TWABProps;
} // namespace wab

namespace quillfen::dedup {

enum class MatchKind { Email, Phone, Name, ConflictCopy };

// One reason that joined entries: the kind and the key they share, as a user reads it.
struct Match {
    MatchKind kind;
    QString key;

    QString text() const;
};

struct DuplicateGroup {
    std::vector<int> contacts; // positions in the book's contacts, ascending
    std::vector<Match> reasons;

    // "same email ann@example.org; same name ann smith"
    QString reasonText() const;
};

// What one contact is matched by: each key at most once, folded.
struct ContactKeys {
    std::vector<std::string> emails;
    std::vector<std::string> phones; // digits only
    std::string name;                // words folded, titles dropped, sorted
    bool conflictCopy = false;       // the name carried the sync's conflict suffix
};

ContactKeys keysOf(const wab::TWABProps &contact);
// The name's key: folded, cut into words at anything but letters and digits, titles
// (Mr, Dr, Prof ...) dropped, words sorted, so "Dr. Smith, Ann" and "ann smith" agree.
std::string nameKey(const QString &name);

// Every group of two or more contacts, in the order of their first contact.
std::vector<DuplicateGroup> findDuplicates(const wab::TWAB &book);
std::vector<DuplicateGroup> findDuplicates(const std::vector<ContactKeys> &keys);

} // namespace quillfen::dedup
