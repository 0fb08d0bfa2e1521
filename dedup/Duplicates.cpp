/*
 * Turns each contact into a few folded keys and groups the contacts that have a key in common.
 * keysOf reads the fields and the kept lines through emailKey, phoneKey and nameKey;
 * findDuplicates files each key in a hash map, where the second contact to arrive under a key is
 * joined with the first in a UnionFind. Links chain: if 0 and 3 share an email and 3 and 5 a
 * phone, all three become one group, though 0 and 5 have nothing in common. A second pass turns
 * the sets into groups, and the shared buckets then supply the reasons.
 */
#include "Duplicates.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "SyncEngine.h"
#include "FindText.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::dedup {

namespace {

namespace tags = vcard::tags;

constexpr std::array<quint32, 4> PhoneTags{tags::Mobile, tags::HomePhone, tags::BusinessPhone, tags::BusinessFax};

// Fewer digits than this are an extension or a typing slip, not a number two people
// would be told apart by.
constexpr std::size_t MinPhoneDigits = 5;

// Words that say how a person is addressed, not who they are ("Jr" and "Sr" tell a
// father from his son, so they stay).
constexpr std::array<std::string_view, 16> Titles{"mr",  "mrs",  "ms",   "miss", "mx",   "dr",  "prof", "sir",
                                                  "dame", "rev", "herr", "frau", "mme", "mlle", "phd",  "esq"};

std::string text(const wab::TWABProps &contact, quint32 tag)
{
    return contact.GetProp(tag).ToTextLenient();
}

// Keeps a key once per contact and drops the empty string, which stands for "nothing to match by".
// Filed, an empty key would join all the contacts that lack the value.
void addUnique(std::vector<std::string> &keys, std::string key)
{
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(std::move(key));
}

std::string emailKey(std::string_view email)
{
    while (!email.empty() && email.front() == ' ')
        email.remove_prefix(1);
    while (!email.empty() && email.back() == ' ')
        email.remove_suffix(1);
    if (email.size() > 7 && std::string_view(email.data(), 7) == "mailto:")
        email.remove_prefix(7);
    std::string key;
    AppendFolded(key, email);
    return key;
}

std::string phoneKey(std::string_view phone)
{
    std::string digits;
    AppendPhoneDigits(digits, phone);
    return digits.size() >= MinPhoneDigits ? digits : std::string();
}

// The name must be given in capital letters: clearing bit 0x20 turns 'e' (0x65) into 'E' (0x45),
// so "email" and "Email" both match EMAIL. The separator asked for at the end keeps EMAILX from
// matching.
bool startsWithName(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((line[i] & ~0x20) != name[i])
            return false;
    return line[name.size()] == ':' || line[name.size()] == ';';
}

// The value of a content line: after the first colon outside a quoted parameter.
std::string_view lineValue(std::string_view line)
{
    // A colon inside quotes belongs to a parameter: TEL;X="a:b":12345 gives 12345. A line without
    // a colon outside quotes gives an empty value.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return line.substr(i + 1);
    }
    return {};
}

// The other emails and phones an entry keeps (a merged entry's, an import's second
// address), read straight off the stored lines: parsing them as cards would cost the
// scan more than everything else together.
void addKeptKeys(std::string_view kept, ContactKeys &keys)
{
    while (!kept.empty()) {
        const std::size_t end = kept.find("\r\n");
        std::string_view line = kept.substr(0, end);
        kept = end == std::string_view::npos ? std::string_view() : kept.substr(end + 2);
        // Only a dot ahead of the first colon or semicolon ends a group prefix: "item1.EMAIL:a@b"
        // loses "item1.", while the dot in "EMAIL:a.b@c" is part of the value and stays.
        const std::size_t colon = line.find_first_of(":;");
        if (const std::size_t dot = line.find('.'); dot < colon)
            line.remove_prefix(dot + 1);
        if (startsWithName(line, "EMAIL"))
            addUnique(keys.emails, emailKey(lineValue(line)));
        else if (startsWithName(line, "TEL"))
            addUnique(keys.phones, phoneKey(lineValue(line)));
    }
}

// Disjoint sets of contact positions. Each item starts as its own root, and since join hangs the
// higher root under the lower, a root is the smallest position of its set; findDuplicates builds
// its groups on that.
class UnionFind {
public:
    explicit UnionFind(std::size_t size) : parent_(size) { std::iota(parent_.begin(), parent_.end(), 0); }

    int root(int item)
    {
        while (parent_[item] != item) {
            // Points the item at its grandparent on the way up, so that chains get shorter with
            // each lookup and later ones stay cheap.
            parent_[item] = parent_[parent_[item]];
            item = parent_[item];
        }
        return item;
    }
    void join(int a, int b)
    {
        a = root(a);
        b = root(b);
        if (a != b)
            parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<int> parent_;
};

// The entries sharing one key: the first one met, and whether the key joined another.
struct Bucket {
    int first;
    bool shared = false;
    bool sawCopy = false;
    bool sawOriginal = false;
};

using Buckets = std::unordered_map<std::string, Bucket>;

// Files one key of an entry and joins the entry with the first one met under that key. An entry
// must file a key only once per map: a second time would mark the bucket shared with no other
// contact behind it, and findDuplicates would then look for a group that may not exist.
Bucket &file(Buckets &buckets, const std::string &key, int entry, UnionFind &sets)
{
    const auto [it, added] = buckets.try_emplace(key, Bucket{entry});
    if (!added) {
        sets.join(it->second.first, entry);
        it->second.shared = true;
    }
    return it->second;
}

} // namespace

QString Match::text() const
{
    switch (kind) {
    case MatchKind::Email:
        return QStringLiteral("same email %1").arg(key);
    case MatchKind::Phone:
        return QStringLiteral("same phone %1").arg(key);
    case MatchKind::Name:
        return QStringLiteral("same name %1").arg(key);
    case MatchKind::ConflictCopy:
        return QStringLiteral("conflict copy of %1").arg(key);
    }
    return {};
}

QString DuplicateGroup::reasonText() const
{
    QStringList parts;
    for (const Match &match : reasons)
        parts.append(match.text());
    return parts.join(QStringLiteral("; "));
}

std::string nameKey(const QString &name)
{
    std::string folded;
    const QByteArray utf8 = name.toUtf8();
    AppendFolded(folded, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // These are views into folded, which must stay unchanged until the key has been put together.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    const auto isWordByte = [](unsigned char c) { return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The step past the end acts as a last separator, so the closing word is cut too. Neighbouring
    // separators give an empty word, which is skipped: "o'brien, pat" is cut into o, brien and
    // pat, and sorted it becomes "brien o pat".
    for (std::size_t i = 0; i <= folded.size(); ++i) {
        if (i < folded.size() && isWordByte(static_cast<unsigned char>(folded[i])))
            continue;
        const std::string_view word(folded.data() + start, i - start);
        if (!word.empty() && std::find(Titles.begin(), Titles.end(), word) == Titles.end())
            words.push_back(word);
        start = i + 1;
    }
    std::sort(words.begin(), words.end());
    std::string key;
    for (const std::string_view word : words) {
        if (!key.empty())
            key += ' ';
        key += word;
    }
    return key;
}

ContactKeys keysOf(const wab::TWABProps &contact)
{
    ContactKeys keys;
    addUnique(keys.emails, emailKey(text(contact, tags::Email)));
    // The numbers of all four fields go into one list, so one contact's mobile can match another's
    // business phone.
    for (const quint32 tag : PhoneTags)
        addUnique(keys.phones, phoneKey(text(contact, tag)));
    addKeptKeys(text(contact, tags::VCardKept), keys);
    QString name = QString::fromStdString(text(contact, tags::DisplayName));
    const QLatin1String suffix(syncbook::ConflictSuffix);
    // The suffix comes off before the key is made, so that a conflict copy lands in the same name
    // bucket as its original; the flag keeps the difference for the reason.
    keys.conflictCopy = name.endsWith(suffix);
    if (keys.conflictCopy)
        name.chop(suffix.size());
    keys.name = nameKey(name);
    return keys;
}

std::vector<DuplicateGroup> findDuplicates(const std::vector<ContactKeys> &keys)
{
    UnionFind sets(keys.size());
    Buckets emails;
    Buckets phones;
    Buckets names;
    // Sized once, so that filing a large book's keys does not rehash as it goes.
    emails.reserve(keys.size());
    phones.reserve(keys.size() * 2);
    names.reserve(keys.size());
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
        const ContactKeys &entry = keys[static_cast<std::size_t>(i)];
        for (const std::string &email : entry.emails)
            file(emails, email, i, sets);
        for (const std::string &phone : entry.phones)
            file(phones, phone, i, sets);
        // A name without words, or of titles alone, has an empty key and matches nobody.
        if (!entry.name.empty()) {
            Bucket &bucket = file(names, entry.name, i, sets);
            (entry.conflictCopy ? bucket.sawCopy : bucket.sawOriginal) = true;
        }
    }
    // A set's root is its lowest position: a group is made when its second contact is
    // met, and its root comes first.
    std::unordered_map<int, std::size_t> groupOf;
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
        const int root = sets.root(i);
        if (root != i) {
            // The size is read before the new group is appended, so it is the index that group is
            // about to get.
            const auto [it, added] = groupOf.try_emplace(root, groups.size());
            if (added) {
                groups.emplace_back();
                groups.back().contacts.push_back(root);
            }
            groups[it->second].contacts.push_back(i);
        }
    }
    // Each shared bucket gives one reason to the group its first entry belongs to. The lookup with
    // at() holds because a shared bucket joined two different contacts, and a set of two or more
    // has a group.
    const auto reason = [&](const Buckets &buckets, auto kindOf) {
        for (const auto &[key, bucket] : buckets)
            if (bucket.shared)
                groups[groupOf.at(sets.root(bucket.first))].reasons.push_back({kindOf(bucket), QString::fromStdString(key)});
    };
    reason(emails, [](const Bucket &) { return MatchKind::Email; });
    reason(phones, [](const Bucket &) { return MatchKind::Phone; });
    // A conflict copy is reported only when the bucket holds both a copy and a plain entry; two
    // copies without their original count as the same name.
    reason(names, [](const Bucket &b) { return b.sawCopy && b.sawOriginal ? MatchKind::ConflictCopy : MatchKind::Name; });
    // Groups were made in the order their second contacts came up: with the sets {0, 5} and {1,
    // 2}, the latter was made first.
    std::sort(groups.begin(), groups.end(),
              [](const DuplicateGroup &a, const DuplicateGroup &b) { return a.contacts.front() < b.contacts.front(); });
    // The buckets' order is the hash's: sorted, a group's reasons read the same each time.
    for (DuplicateGroup &group : groups)
        std::sort(group.reasons.begin(), group.reasons.end(), [](const Match &a, const Match &b) {
            return a.kind != b.kind ? a.kind < b.kind : a.key < b.key;
        });
    return groups;
}

std::vector<DuplicateGroup> findDuplicates(const wab::TWAB &book)
{
    std::vector<ContactKeys> keys;
    keys.reserve(static_cast<std::size_t>(book.ContactCount()));
    // A contact without any key is added all the same, since an index in keys has to equal the
    // contact's position in the book.
    for (int i = 0; i < book.ContactCount(); ++i)
        keys.push_back(keysOf(*book.Contacts(i)));
    return findDuplicates(keys);
}

} // namespace quillfen::dedup
