#include "VCardMapping.h"

#include "VCardCategories.h"

#include "VCardReader.h"
#include "VCardWriter.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <optional>

namespace quillfen::vcard {

namespace {

// Marks a template with its slot's id. The parameter is written along when `kept` is turned into
// text, which is how a template finds its slot again after loading; filling the template removes
// it.
const QString kFieldMarker = QStringLiteral("X-QUILLFEN-FIELD");
const QString kGroupKind = QStringLiteral("X-ADDRESSBOOKSERVER-KIND");
const QString kGroupMember = QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER");
const QString kUrnUuid = QStringLiteral("urn:uuid:");

// The street field of an address holds its post office box, extended address and
// street, one per line: phones put the whole address into the first two as often as
// into the street.
constexpr int kWhole = -1;
// Both markers are negative so that they cannot be mistaken for a component index, which starts at
// 0.
constexpr int kStreetBlock = -2;

struct Part {
    int component;  // a component's index, kWhole or kStreetBlock
    quint32 tag;
};

// What the slots ask of a property, found once per property rather than once per slot:
// its name among those that fill fields, the types that decide between slots, and its
// preference.
enum class Name { FN, N, TEL, EMAIL, URL, ADR, ORG, TITLE, ROLE, NOTE, Other };

// Bits, so that has() can ask for several types at once: TYPE=work,fax gives 4 | 2 = 6, and
// has(Fax | Cell | Pager) is true because the Fax bit is set.
enum TypeBit : unsigned { Cell = 1, Fax = 2, Work = 4, Home = 8, Pager = 16 };

struct Traits {
    Name name = Name::Other;
    unsigned types = 0;
    int preference = 100;

    bool has(unsigned type) const { return (types & type) != 0; }
};

Name nameOf(const QString &name)
{
    static const std::pair<QLatin1String, Name> kNames[] = {
        {QLatin1String("FN"), Name::FN},       {QLatin1String("N"), Name::N},         {QLatin1String("TEL"), Name::TEL},
        {QLatin1String("EMAIL"), Name::EMAIL}, {QLatin1String("URL"), Name::URL},     {QLatin1String("ADR"), Name::ADR},
        {QLatin1String("ORG"), Name::ORG},     {QLatin1String("TITLE"), Name::TITLE}, {QLatin1String("ROLE"), Name::ROLE},
        {QLatin1String("NOTE"), Name::NOTE},
    };
    for (const auto &[text, code] : kNames)
        if (name == text)
            return code;
    return Name::Other;
}

// Several values may set several bits. A value outside the table, such as voice, sets none, so
// TYPE=voice ranks like a property without TYPE.
unsigned typesOf(const VCardParams &params)
{
    static const std::pair<QLatin1String, TypeBit> kTypes[] = {
        {QLatin1String("cell"), Cell}, {QLatin1String("fax"), Fax}, {QLatin1String("work"), Work},
        {QLatin1String("home"), Home}, {QLatin1String("pager"), Pager},
    };
    unsigned types = 0;
    // As VCardParams::hasType: the values of the first TYPE, in any case.
    for (const VCardParam &param : params.list()) {
        if (param.name != QLatin1String("TYPE"))
            continue;
        for (const QString &value : param.values)
            for (const auto &[text, bit] : kTypes)
                if (value.compare(text, Qt::CaseInsensitive) == 0)
                    types |= bit;
        break;
    }
    return types;
}

Traits traitsOf(const VCardProperty &p)
{
    Traits traits;
    traits.name = nameOf(p.name);
    // The types and preference keep their defaults here, which saves the parameter lookups. The
    // rank functions test the name first, so they do not act on those defaults.
    if (traits.name == Name::Other)
        return traits; // no slot takes it
    traits.types = typesOf(p.params);
    traits.preference = p.preference();
    return traits;
}

// How well a property suits a slot: lower is better, nullopt when it does not.
using Rank = std::optional<int> (*)(const Traits &);

// A slot is one property of a card that fills fields. The windows' fields, the table
// that the layer's README shows; the order is the order slots choose their property.
struct Slot {
    const char *id;        // value of X-QUILLFEN-FIELD on the property's template
    const char *property;  // the property written when the card had none
    // Only the first partCount entries count. The rest are zero-filled, and a zero component would
    // read as a real index, so loops must stop at partCount. A whole-value slot has kWhole in its
    // first and only part.
    std::array<Part, 5> parts;
    int partCount;
    bool group;            // a group has this field too
    Rank rank;
};

std::optional<int> named(const Traits &p, Name name)
{
    return p.name == name ? std::optional<int>(0) : std::nullopt;
}

std::optional<int> rankFn(const Traits &p) { return named(p, Name::FN); }
std::optional<int> rankN(const Traits &p) { return named(p, Name::N); }
std::optional<int> rankEmail(const Traits &p) { return named(p, Name::EMAIL); }
std::optional<int> rankOrg(const Traits &p) { return named(p, Name::ORG); }
std::optional<int> rankNote(const Traits &p) { return named(p, Name::NOTE); }

// A TITLE wins over a ROLE of equal preference, but a ROLE with PREF=1 beats a TITLE without one:
// the key (1, 1) in assignSlots() sorts before (100, 0).
std::optional<int> rankProfession(const Traits &p)
{
    if (p.name == Name::TITLE)
        return 0;
    return p.name == Name::ROLE ? std::optional<int>(1) : std::nullopt;
}

// A number typed both cell and fax goes to the fax slot instead: Fax excludes it here, and
// rankFax() does not look at Cell.
std::optional<int> rankMobile(const Traits &p)
{
    if (p.name != Name::TEL || !p.has(Cell) || p.has(Fax))
        return std::nullopt;
    return 0;
}

// The field this slot fills is BusinessFax, so a work fax fits best, then one that names no place,
// then a home fax. TYPE=home,fax ranks 2 and still fills the field when it is the only fax.
std::optional<int> rankFax(const Traits &p)
{
    if (p.name != Name::TEL || !p.has(Fax))
        return std::nullopt;
    if (p.has(Work))
        return 0;
    return p.has(Home) ? 2 : 1;
}

// Keeps cell, fax and pager numbers out of the work and home slots. A second plain cell number
// therefore fits no other slot and stays whole in `kept`.
bool isOtherPhone(const Traits &p)
{
    return p.has(Fax | Cell | Pager);
}

std::optional<int> rankWorkPhone(const Traits &p)
{
    if (p.name != Name::TEL || !p.has(Work) || isOtherPhone(p))
        return std::nullopt;
    return 0;
}

// Also takes a number that says nothing about its place, at rank 1. Of a bare TEL and a later
// TEL;TYPE=home with equal preference the typed one wins, while a lone bare TEL becomes the home
// number.
std::optional<int> rankHomePhone(const Traits &p)
{
    if (p.name != Name::TEL || isOtherPhone(p) || p.has(Work))
        return std::nullopt;
    return p.has(Home) ? 0 : 1;
}

std::optional<int> rankWork(const Traits &p, Name name)
{
    if (p.name != name || !p.has(Work))
        return std::nullopt;
    return 0;
}

// As with phones, a URL or address that names no place counts as a home one, at rank 1. Work
// excludes it, so TYPE=work,home goes to the work slot.
std::optional<int> rankHome(const Traits &p, Name name)
{
    if (p.name != name || p.has(Work))
        return std::nullopt;
    return p.has(Home) ? 0 : 1;
}

std::optional<int> rankWorkUrl(const Traits &p) { return rankWork(p, Name::URL); }
std::optional<int> rankHomeUrl(const Traits &p) { return rankHome(p, Name::URL); }
std::optional<int> rankWorkAdr(const Traits &p) { return rankWork(p, Name::ADR); }
std::optional<int> rankHomeAdr(const Traits &p) { return rankHome(p, Name::ADR); }

constexpr Part whole(quint32 tag) { return {kWhole, tag}; }

// New properties are written in this order too. The ids live on inside entries through the field
// marker, so changing one leaves existing templates without a slot: cardFromEntry() then treats
// them as plain properties and drops those without text. The numbers in structured parts are
// component positions, as in ADR, where 3 is the city and 6 the country.
const Slot kSlots[] = {
    {"FN", "FN", {whole(tags::DisplayName)}, 1, true, rankFn},
    {"N", "N", {Part{0, tags::Surname}, Part{1, tags::GivenName}}, 2, false, rankN},
    {"TEL-CELL", "TEL", {whole(tags::Mobile)}, 1, true, rankMobile},
    {"TEL-FAX", "TEL", {whole(tags::BusinessFax)}, 1, false, rankFax},
    {"TEL-WORK", "TEL", {whole(tags::BusinessPhone)}, 1, false, rankWorkPhone},
    {"TEL-HOME", "TEL", {whole(tags::HomePhone)}, 1, true, rankHomePhone},
    {"EMAIL", "EMAIL", {whole(tags::Email)}, 1, true, rankEmail},
    {"URL-WORK", "URL", {whole(tags::BusinessHomePage)}, 1, false, rankWorkUrl},
    {"URL-HOME", "URL", {whole(tags::PersonalHomePage)}, 1, true, rankHomeUrl},
    {"ADR-WORK", "ADR",
     {Part{kStreetBlock, tags::BusinessStreet}, Part{3, tags::BusinessCity}, Part{4, tags::BusinessState},
      Part{5, tags::BusinessPostalCode}, Part{6, tags::BusinessCountry}}, 5, false, rankWorkAdr},
    {"ADR-HOME", "ADR",
     {Part{kStreetBlock, tags::HomeStreet}, Part{3, tags::HomeCity}, Part{4, tags::HomeState}, Part{5, tags::HomePostalCode},
      Part{6, tags::HomeCountry}}, 5, true, rankHomeAdr},
    {"ORG", "ORG", {Part{0, tags::Company}}, 1, false, rankOrg},
    {"PROFESSION", "TITLE", {whole(tags::Profession)}, 1, false, rankProfession},
    {"NOTE", "NOTE", {whole(tags::Comment)}, 1, true, rankNote},
};

// Types a property written without a template gets, so that it maps back to its slot.
QStringList defaultTypes(const Slot &slot)
{
    const QString id = QLatin1String(slot.id);
    if (id == QLatin1String("TEL-CELL"))
        return {QStringLiteral("cell")};
    // The two types together give rank 0 in rankFax(), while the fax type keeps the number out of
    // the work phone slot.
    if (id == QLatin1String("TEL-FAX"))
        return {QStringLiteral("work"), QStringLiteral("fax")};
    // The suffix covers TEL, URL and ADR alike; slots that have no place in their id fall through
    // to no types.
    if (id.endsWith(QLatin1String("-WORK")))
        return {QStringLiteral("work")};
    if (id.endsWith(QLatin1String("-HOME")))
        return {QStringLiteral("home")};
    return {};
}

bool isMemo(quint32 tag)
{
    return tag == tags::HomeStreet || tag == tags::BusinessStreet || tag == tags::Comment;
}

// Memo fields hold CR LF between lines, as the windows' memos do.
QString toField(QString text, quint32 tag)
{
    if (isMemo(tag)) {
        // CR LF is folded to LF first; replacing LF alone would turn an existing CR LF into CR CR
        // LF.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
    return text;
}

bool isUriValue(const VCardProperty &p)
{
    return p.name == QLatin1String("URL") || p.params.first(QStringLiteral("VALUE")) == QLatin1String("uri");
}

bool isTel(const Slot &slot)
{
    return QLatin1String(slot.property) == QLatin1String("TEL");
}

QString wholeValue(const VCardProperty &p, const Slot &slot)
{
    QString value = p.value();
    // The field shows the bare number. fillTemplate() puts the prefix back when the template's
    // VALUE is uri.
    if (isTel(slot) && value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        value = value.sliced(4);
    return value;
}

// Empty components leave no blank line: "Box 5", "" and "Main St" give two lines.
// streetRemainder() relies on this form to find the box and extended address again. value(i) is
// empty past the end, so a short list needs no special case.
QString streetBlock(const QStringList &components)
{
    QStringList lines;
    for (int i = 0; i < 3; ++i)
        if (!components.value(i).isEmpty())
            lines.append(components.value(i));
    return lines.join(QLatin1Char('\n'));
}

QString partText(const QStringList &components, int component)
{
    return component == kStreetBlock ? streetBlock(components) : components.value(component);
}

// The street block stands for components 0 to 2, so a post office box alone is enough content for
// an address slot.
bool takesComponent(const Slot &slot, int component)
{
    for (int i = 0; i < slot.partCount; ++i) {
        const int taken = slot.parts[i].component;
        if (taken == component || (taken == kStreetBlock && component <= 2))
            return true;
    }
    return false;
}

// Whether the parts that the slot takes (all of a whole value) hold more than white
// space. Asked of every candidate for every slot, so the escaped text is scanned as it
// stands rather than unescaped and split: an escaped line break is white space, any
// other escaped character is text.
bool hasContent(const VCardProperty &p, const Slot &slot)
{
    if (p.isBinary)
        return false;
    const bool whole = slot.parts[0].component == kWhole;
    QStringView text = p.text;
    if (whole && isTel(slot) && text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        text = text.sliced(4);
    // Tracks which component the scan is in. For N, `;;Lee;;` has text in component 2 alone, which
    // the slot does not take, so the result is false and the property stays whole in `kept`.
    int component = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        // The character after a backslash is consumed with it, so an escaped semicolon does not
        // start a new component. A lone backslash at the end falls through and counts as text.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            c = text[++i];
            if (c == QLatin1Char('n') || c == QLatin1Char('N'))
                continue;
        } else if (c == QLatin1Char(';') && !whole) {
            ++component;
            continue;
        }
        if (!c.isSpace() && (whole || takesComponent(slot, component)))
            return true;
    }
    return false;
}

void fillFields(const VCardProperty &p, const Slot &slot, QMap<quint32, QString> &fields)
{
    if (slot.parts[0].component == kWhole) {
        fields.insert(slot.parts[0].tag, toField(wholeValue(p, slot), slot.parts[0].tag));
        return;
    }
    const QStringList components = p.components();
    for (int i = 0; i < slot.partCount; ++i) {
        const Part part = slot.parts[i];
        const QString text = partText(components, part.component);
        // An empty part gets no entry in the map; fields.value() later reads it back as an empty
        // string.
        if (!text.isEmpty())
            fields.insert(part.tag, toField(text, part.tag));
    }
}

// What of a street field goes into the street component: the lines after the box and
// extended address that the template still holds, or, when the user changed those
// lines, the whole field, the box and extended address then emptied.
QString streetRemainder(QStringList &escapedComponents, const QString &field)
{
    // Rebuilds the lines that streetBlock() made from the box and extended address. With the box
    // "Box 5" and a field of the lines "Box 5" and "Main St", the prefix matches and "Main St" is
    // returned. With the first line changed to "Box 6", both lines go into the street and the box
    // is cleared, so that the old box is not written beside the new one.
    QStringList kept;
    for (int i = 0; i < 2; ++i)
        if (!unescapeText(escapedComponents.value(i)).isEmpty())
            kept.append(unescapeText(escapedComponents.value(i)));
    const QString prefix = kept.join(QLatin1Char('\n'));
    if (prefix.isEmpty())
        return field;
    if (field == prefix)
        return {};
    // The line break is part of the match, so that "Box 5" does not match a field starting with
    // "Box 51". The field must have LF line ends by now.
    if (field.startsWith(prefix + QLatin1Char('\n')))
        return field.sliced(prefix.size() + 1);
    for (int i = 0; i < 2 && i < escapedComponents.size(); ++i)
        escapedComponents[i].clear();
    return field;
}

// Replaces the slot's parts of an escaped structured value, leaving the others as
// they stand; a part beyond the value's end is added only when it has text.
QString replaceParts(const QString &escaped, const Slot &slot, const QMap<quint32, QString> &fields)
{
    // The components stay escaped through split and join, so untouched ones come out exactly as
    // they went in; only new values pass through escapeText().
    QStringList components = splitEscaped(escaped, QLatin1Char(';'));
    for (int i = 0; i < slot.partCount; ++i) {
        const Part part = slot.parts[i];
        QString value = fields.value(part.tag);
        // Must come before streetRemainder(), which compares lines separated by LF, while memo
        // fields hold CR LF.
        value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        int index = part.component;
        if (index == kStreetBlock) {
            index = 2;
            value = streetRemainder(components, value);
        }
        // An address of three components does not grow when the later fields are empty. With text
        // for component 6, the loop below first pads the list to seven components.
        if (index >= components.size() && value.isEmpty())
            continue;
        while (components.size() <= index)
            components.append(QString());
        components[index] = escapeText(value);
    }
    return components.join(QLatin1Char(';'));
}

QString blankParts(const QString &escaped, const Slot &slot)
{
    QStringList components = splitEscaped(escaped, QLatin1Char(';'));
    for (int i = 0; i < slot.partCount; ++i) {
        // Of the street block only component 2 is cleared. The box and extended address stay in
        // the template, because streetRemainder() needs them to tell whether the user left those
        // lines unchanged.
        const int index = slot.parts[i].component == kStreetBlock ? 2 : slot.parts[i].component;
        if (index < components.size())
            components[index].clear();
    }
    return components.join(QLatin1Char(';'));
}

// The slot's id as text, made once for all the templates that name it.
const QString &slotIdText(const Slot &slot)
{
    static const auto ids = [] {
        std::array<QString, std::size(kSlots)> texts;
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i] = QLatin1String(kSlots[i].id);
        return texts;
    }();
    // The index comes from the slot's address, so the argument must be an element of kSlots
    // itself, not a copy.
    return ids[static_cast<std::size_t>(&slot - kSlots)];
}

// The template of a property that fills fields: the field parts emptied, the slot named.
VCardProperty makeTemplate(const VCardProperty &p, const Slot &slot)
{
    // Group, parameters and the components without a field come along, so that an export can write
    // them again around the edited text.
    VCardProperty t = p;
    t.text = slot.parts[0].component == kWhole ? QString() : blankParts(p.text, slot);
    // These bytes stand for the old value and would no longer agree with the blanked text.
    t.raw.clear();
    t.params.add(kFieldMarker, slotIdText(slot));
    return t;
}

bool hasAnyField(const Slot &slot, const QMap<quint32, QString> &fields)
{
    for (int i = 0; i < slot.partCount; ++i)
        if (!fields.value(slot.parts[i].tag).isEmpty())
            return true;
    return false;
}

const Slot *slotById(const QString &id)
{
    for (const Slot &slot : kSlots)
        if (id == QLatin1String(slot.id))
            return &slot;
    return nullptr;
}

// A URI keeps its commas and semicolons bare; a line break cannot be part of one.
QString uriText(const QString &value)
{
    QString text = value.simplified();
    // `text` is in escaped form, where a lone backslash would read as the start of an escape, so
    // it is doubled.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return text;
}

// Fills a template (or a fresh property) from the fields; false when nothing is left
// to write because the user emptied the fields.
bool fillTemplate(VCardProperty &p, const Slot &slot, const QMap<quint32, QString> &fields)
{
    p.params.remove(kFieldMarker);
    if (slot.parts[0].component != kWhole) {
        p.text = replaceParts(p.text, slot, fields);
        // Only semicolons left means nothing to write. Components that no field shows still count:
        // N with `;;;Dr.;` is written even when both name fields are empty.
        return !p.text.trimmed().remove(QLatin1Char(';')).isEmpty();
    }
    QString value = fields.value(slot.parts[0].tag);
    if (value.isEmpty())
        return false;
    // Undoes the stripping in wholeValue(), but only for a number with VALUE=uri, and not when the
    // user typed the prefix.
    if (isTel(slot) && isUriValue(p) && !value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        value.prepend(QLatin1String("tel:"));
    if (isUriValue(p))
        p.text = uriText(value);
    else
        p.setValue(value);
    return true;
}

// Either property name counts whatever the card's version, and the value is compared trimmed and
// without case.
bool isGroupCard(const VCard &card)
{
    for (const VCardProperty &p : card.properties)
        if ((p.name == QLatin1String("KIND") || p.name == kGroupKind) && p.value().trimmed().compare(QLatin1String("group"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isMemberName(const QString &name)
{
    return name == QLatin1String("MEMBER") || name == kGroupMember;
}

// Finds a display name for a card without a usable FN, trying N, then the filled fields, then any
// ORG, EMAIL or TEL. The index order 3, 1, 2, 0, 4 turns N `Smith;Ann;Lee;Dr.;Jr.` into "Dr. Ann
// Lee Smith Jr.". The last step reaches properties that no slot took, such as a group's ORG or a
// lone pager number. An empty result makes importCard() skip the card.
QString composedName(const VCardEntry &entry, const VCard &card)
{
    if (const VCardProperty *n = card.find(QStringLiteral("N"))) {
        const QStringList parts = n->components();
        QStringList words;
        for (int index : {3, 1, 2, 0, 4})
            if (!parts.value(index).trimmed().isEmpty())
                words.append(parts.value(index).trimmed());
        if (!words.isEmpty())
            return words.join(QLatin1Char(' '));
    }
    for (quint32 tag : {tags::Company, tags::Email, tags::Mobile, tags::HomePhone, tags::BusinessPhone, tags::BusinessFax})
        if (!entry.fields.value(tag).trimmed().isEmpty())
            return entry.fields.value(tag).trimmed();
    for (const VCardProperty &p : card.properties)
        if ((p.name == QLatin1String("ORG") || p.name == QLatin1String("EMAIL") || p.name == QLatin1String("TEL"))
            && !p.value().remove(QLatin1Char(';')).trimmed().isEmpty())
            return p.components().join(QLatin1Char(' ')).simplified();
    return {};
}

// Chooses, slot by slot, the property that fills it: how well its types fit first, then
// the card's preference (PREF, TYPE=pref), then card order. A field is named by a type:
// it shows the value the card gives that type, and preference chooses among the values
// that fit it as well; a number the card calls home stays the home phone though an
// untyped one is preferred.
QList<const Slot *> assignSlots(const VCard &card, bool group)
{
    QList<const Slot *> assigned(card.properties.size(), nullptr);
    QVarLengthArray<Traits, 32> traits;
    for (const VCardProperty &p : card.properties)
        traits.append(traitsOf(p));
    for (const Slot &slot : kSlots) {
        if (group && !slot.group)
            continue;
        qsizetype best = -1;
        std::tuple<int, int> bestKey{};
        for (qsizetype i = 0; i < card.properties.size(); ++i) {
            if (assigned[i] != nullptr)
                continue;
            const std::optional<int> rank = slot.rank(traits[i]);
            if (!rank || !hasContent(card.properties[i], slot))
                continue;
            const std::tuple<int, int> key{*rank, traits[i].preference};
            if (best < 0 || key < bestKey) {
                best = i;
                bestKey = key;
            }
        }
        if (best >= 0)
            assigned[best] = &slot;
    }
    return assigned;
}

VCardProperty newProperty(const QString &name, const QString &plain)
{
    VCardProperty p;
    p.name = name;
    p.setValue(plain);
    return p;
}

bool isHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The text form of a UUID: hex digits in groups of 8, 4, 4, 4 and 12.
bool isUuidText(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23 ? c != u'-' : !isHexDigit(c))
            return false;
    }
    return true;
}

// entryFromCard() strips urn:uuid: from members, so a bare id gets it back here; a uid that
// already contains a colon is taken as a complete URI.
QString memberUri(const QString &uid)
{
    return uid.contains(QLatin1Char(':')) ? uid : kUrnUuid + uid;
}

// Every derived uid hangs on this value: with another one, the same card without a UID would get a
// different uid on its next import.
const QUuid kUidNamespace(QStringLiteral("{6f1c3a52-8d0e-4b7a-9c21-5e0f7d4b2a90}"));

}  // namespace

// entryFromProperties() reads just these tags for a contact, so a tag used in kSlots but missing
// here would be lost when an entry is loaded from its properties.
const QList<quint32> &contactFieldTags()
{
    static const QList<quint32> list{
        tags::DisplayName, tags::GivenName, tags::Surname, tags::Mobile, tags::HomePhone, tags::Email,
        tags::PersonalHomePage, tags::HomeStreet, tags::HomeCity, tags::HomeState, tags::HomePostalCode,
        tags::HomeCountry, tags::Company, tags::Profession, tags::BusinessFax, tags::BusinessPhone,
        tags::BusinessHomePage, tags::BusinessStreet, tags::BusinessCity, tags::BusinessState,
        tags::BusinessPostalCode, tags::BusinessCountry, tags::Comment};
    return list;
}

// These are the tags of the slots whose `group` flag is set. The two must change together, or a
// group would be written with a field that it does not load.
const QList<quint32> &groupFieldTags()
{
    static const QList<quint32> list{
        tags::DisplayName, tags::Mobile, tags::HomePhone, tags::Email, tags::PersonalHomePage, tags::Comment,
        tags::HomeStreet, tags::HomeCity, tags::HomeState, tags::HomePostalCode, tags::HomeCountry};
    return list;
}

QString uidKey(const QString &uid)
{
    // Looked up for every member of every group: one copy at most.
    QStringView key = QStringView(uid).trimmed();
    if (key.startsWith(kUrnUuid, Qt::CaseInsensitive))
        key = key.sliced(kUrnUuid.size());
    // UIDs are compared as written (two cards whose UIDs differ in case are two
    // contacts), but a UUID's hex digits mean the same in either case.
    if (isUuidText(key) && std::any_of(key.begin(), key.end(), [](QChar c) { return c.isUpper(); }))
        return key.toString().toLower();
    return key.size() == uid.size() ? uid : key.toString();
}

QSet<QString> uidKeys(const QStringList &uids)
{
    QSet<QString> keys;
    for (const QString &uid : uids)
        keys.insert(uidKey(uid));
    return keys;
}

// Hashes group, name, parameters and value of each property in card order, so the same card gets
// the same uid on every import. Source line and version are left out: moving a card within its
// file changes nothing, but reordering its properties does.
QString contentUid(const VCard &card)
{
    QByteArray content;
    for (const VCardProperty &p : card.properties) {
        content.append(p.group.toUtf8()).append('.').append(p.name.toUtf8());
        for (const VCardParam &param : p.params.list())
            content.append(';').append(param.name.toUtf8()).append('=').append(param.values.join(QLatin1Char(',')).toUtf8());
        content.append(':').append(p.isBinary ? p.binary : p.text.toUtf8()).append('\n');
    }
    return QUuid::createUuidV5(kUidNamespace, content).toString(QUuid::WithoutBraces);
}

VCardEntry entryFromCard(const VCard &card)
{
    VCardEntry entry;
    entry.line = card.line;
    entry.isGroup = isGroupCard(card);
    entry.kept.reserve(card.properties.size());
    const QList<const Slot *> assigned = assignSlots(card, entry.isGroup);
    for (qsizetype i = 0; i < card.properties.size(); ++i) {
        const VCardProperty &p = card.properties[i];
        if (const Slot *slot = assigned[i]) {
            fillFields(p, *slot, entry.fields);
            entry.kept.append(makeTemplate(p, *slot));
        } else if (p.name == QLatin1String("UID") && entry.uid.isEmpty() && !p.value().trimmed().isEmpty()) {
            entry.uid = p.value().trimmed();
        } else if (entry.isGroup && (p.name == QLatin1String("KIND") || p.name == kGroupKind)) {
            continue;
        } else if (entry.isGroup && isMemberName(p.name) && p.value().trimmed().startsWith(kUrnUuid, Qt::CaseInsensitive)) {
            entry.memberUids.append(p.value().trimmed().sliced(kUrnUuid.size()));
        } else if (p.name.startsWith(QLatin1String("X-QUILLFEN-"))) {
            // Our own notes are the book's, and no card we write carries one: a card's is
            // another writer's text, which must not decide what the sync does with it.
            continue;
        } else {
            entry.kept.append(p);
        }
    }
    if (entry.fields.value(tags::DisplayName).trimmed().isEmpty()) {
        entry.fields.remove(tags::DisplayName);
        const QString name = composedName(entry, card);
        if (!name.isEmpty())
            entry.fields.insert(tags::DisplayName, name);
    }
    if (entry.uid.isEmpty())
        entry.uid = contentUid(card);
    return entry;
}

VCardEntry categoryGroup(const QString &name)
{
    VCardEntry group;
    group.isGroup = true;
    group.fields.insert(tags::DisplayName, name.trimmed());
    group.uid = QUuid::createUuidV5(kUidNamespace, QStringLiteral("category:") + name.trimmed())
                    .toString(QUuid::WithoutBraces);
    markCategoryGroup(group);
    return group;
}

namespace {

// Each contact's CATEGORIES make it a member of the group of that name (compared as
// categoryKey does), made when the file has none; the CATEGORIES stay on the contact's
// card as they came.
void resolveCategories(VCardImport &result)
{
    QHash<QString, qsizetype> groupByName;
    // The same groups by the names as the cards spell them, which nearly always repeat:
    // found without case folding each time.
    QHash<QString, qsizetype> groupBySpelling;
    QList<QSet<QString>> membersOf;
    for (const VCardEntry &group : std::as_const(result.groups)) {
        groupByName.insert(categoryKey(group.fields.value(tags::DisplayName)), membersOf.size());
        QSet<QString> keys;
        for (const QString &member : group.memberUids)
            keys.insert(uidKey(member));
        membersOf.append(keys);
    }
    for (VCardEntry &contact : result.contacts) {
        const QStringList names = categoriesOf(contact.kept);
        const QString key = uidKey(contact.uid);
        for (const QString &name : names) {
            auto spelt = groupBySpelling.constFind(name);
            if (spelt == groupBySpelling.constEnd()) {
                const QString folded = categoryKey(name);
                if (folded.isEmpty())
                    continue;
                auto found = groupByName.constFind(folded);
                if (found == groupByName.constEnd()) {
                    found = groupByName.insert(folded, result.groups.size());
                    result.groups.append(categoryGroup(name));
                    membersOf.append(QSet<QString>());
                }
                spelt = groupBySpelling.insert(name, *found);
            }
            QSet<QString> &members = membersOf[*spelt];
            const qsizetype before = members.size();
            members.insert(key);
            if (members.size() != before)
                result.groups[*spelt].memberUids.append(contact.uid);
        }
    }
}

}  // namespace

namespace {

// Maps one card into the result, or counts it skipped.
void importCard(const VCard &card, VCardImport &result)
{
    VCardEntry entry = entryFromCard(card);
    // entryFromCard() leaves this tag out of the map when it finds no name, so a missing key is
    // the sign to skip the card.
    if (!entry.fields.contains(tags::DisplayName)) {
        result.problems.append({card.line, QStringLiteral("card without a name, organisation, email or phone; skipped")});
        ++result.skippedCards;
        return;
    }
    (entry.isGroup ? result.groups : result.contacts).append(std::move(entry));
}

VCardImport finishImport(VCardImport result, const VCardImportOptions &options)
{
    // Needs all cards mapped first, as a group's card may follow the contacts that name it in
    // their CATEGORIES.
    if (options.categoriesAsGroups)
        resolveCategories(result);
    // Skipped cards were noted after the parser's own problems. Sorting merges the two by line,
    // and a stable sort keeps the order of those on one line.
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const VCardProblem &a, const VCardProblem &b) { return a.line < b.line; });
    return result;
}

} // namespace

VCardImport importCards(const VCardParseResult &parsed, const VCardImportOptions &options)
{
    VCardImport result;
    result.notVCard = parsed.notVCard;
    result.problems = parsed.problems;
    for (const VCard &card : parsed.cards)
        importCard(card, result);
    return finishImport(std::move(result), options);
}

VCardImport importCards(VCardParseResult &&parsed, const VCardImportOptions &options)
{
    VCardImport result;
    result.notVCard = parsed.notVCard;
    result.problems = std::move(parsed.problems);
    // Each card goes as soon as it is mapped: the mapping reuses its memory at once,
    // where freeing thousands of parsed cards in one go leaves the allocator sorting
    // through all of their pieces.
    for (VCard &card : parsed.cards) {
        importCard(card, result);
        card = VCard();
    }
    parsed.cards.clear();
    return finishImport(std::move(result), options);
}

VCard cardFromEntry(const VCardEntry &entry, VCardVersion version, const QStringList &groupNames)
{
    VCard card;
    card.version = version;
    QList<bool> filled(std::size(kSlots), false);
    QList<VCardProperty> body;
    body.reserve(entry.kept.size() + entry.memberUids.size() + 1);
    for (const VCardProperty &kept : entry.kept) {
        // Notes of our own that an entry keeps (where its card came from) are no part of a card.
        if (kept.name.startsWith(QLatin1String("X-QUILLFEN-")))
            continue;
        VCardProperty p = kept;
        const QString id = p.params.first(kFieldMarker);
        if (!id.isEmpty()) {
            const Slot *slot = slotById(id);
            if (slot == nullptr || filled[slot - kSlots]) {
                p.params.remove(kFieldMarker);
                if (!p.text.isEmpty() || p.isBinary)
                    body.append(std::move(p));
                continue;
            }
            filled[slot - kSlots] = true;
            if (!fillTemplate(p, *slot, entry.fields))
                continue;
        }
        body.append(std::move(p));
    }
    QList<VCardProperty> head;
    head.reserve(std::size(kSlots) + 2);
    auto add = [&](const Slot &slot) {
        VCardProperty p = newProperty(QLatin1String(slot.property), QString());
        for (const QString &type : defaultTypes(slot))
            p.params.add(QStringLiteral("TYPE"), type);
        if (fillTemplate(p, slot, entry.fields))
            head.append(std::move(p));
    };
    for (const Slot &slot : kSlots) {
        if (filled[&slot - kSlots] || (entry.isGroup && !slot.group))
            continue;
        if (QLatin1String(slot.id) == QLatin1String("N") && version == VCardVersion::V30) {
            // 3.0 requires N on every card, once: an empty N the card came with stands.
            if (std::any_of(body.cbegin(), body.cend(), [](const VCardProperty &p) { return p.name == QLatin1String("N"); }))
                continue;
            VCardProperty n = newProperty(QStringLiteral("N"), QString());
            n.text = QStringLiteral(";;;;");
            fillTemplate(n, slot, entry.fields);
            head.append(std::move(n));
            continue;
        }
        // A slot without text would write nothing: no need to build its property.
        if (hasAnyField(slot, entry.fields))
            add(slot);
    }
    head.append(newProperty(QStringLiteral("UID"), entry.uid));
    if (entry.isGroup) {
        const bool v4 = version == VCardVersion::V40;
        head.append(newProperty(v4 ? QStringLiteral("KIND") : kGroupKind, QStringLiteral("group")));
        for (const QString &member : entry.memberUids)
            body.append(newProperty(v4 ? QStringLiteral("MEMBER") : kGroupMember, memberUri(member.simplified())));
    }
    // The groups the card's own CATEGORIES do not name yet go at the end of them.
    for (const QString &name : groupNames)
        addCategory(body, name);
    card.properties = std::move(head);
    card.properties.append(std::move(body));
    return card;
}

// Inverts the groups' member lists into group names per contact, then hands each contact its names
// to write as CATEGORIES. Both sides go through uidKey(), so a member reference and a contact's
// UID match in spite of prefix or case. Names follow the order of `groups`, and contacts precede
// groups in the result.
QList<VCard> exportCards(const QList<VCardEntry> &contacts, const QList<VCardEntry> &groups, VCardVersion version)
{
    QHash<QString, QStringList> groupsOf;
    for (const VCardEntry &group : groups)
        for (const QString &member : group.memberUids)
            groupsOf[uidKey(member)].append(group.fields.value(tags::DisplayName));
    QList<VCard> cards;
    cards.reserve(contacts.size() + groups.size());
    for (const VCardEntry &contact : contacts)
        cards.append(cardFromEntry(contact, version, groupsOf.value(uidKey(contact.uid))));
    for (const VCardEntry &group : groups)
        cards.append(cardFromEntry(group, version));
    return cards;
}

void stampRevision(VCard &card, const QDateTime &when)
{
    const QString stamp = when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    qsizetype uidAt = -1;
    for (qsizetype i = 0; i < card.properties.size(); ++i) {
        VCardProperty &p = card.properties[i];
        if (p.name == QLatin1String("REV")) {
            p.text = stamp;
            p.params.remove(QStringLiteral("VALUE"));
            return;
        }
        if (p.name == QLatin1String("UID") && uidAt < 0)
            uidAt = i;
    }
    card.properties.insert(uidAt + 1, newProperty(QStringLiteral("REV"), stamp));
}

// Writes the 4.0 form whatever version the card came with, because keptFromText() reads the lines
// back inside a 4.0 card.
void appendKeptUtf8(QByteArray &out, const QList<VCardProperty> &kept)
{
    for (const VCardProperty &p : kept) {
        appendPropertyLine(out, p, VCardVersion::V40);
        out.append("\r\n");
    }
}

QString keptToText(const QList<VCardProperty> &kept)
{
    QByteArray text;
    appendKeptUtf8(text, kept);
    return QString::fromUtf8(text);
}

QList<VCardProperty> keptFromText(const QString &text)
{
    if (text.isEmpty())
        return {};
    // The lines are no card by themselves, so they are wrapped in one for the parser.
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\n" + text.toUtf8() + "\r\nEND:VCARD\r\n";
    VCardParseResult parsed = parseVCards(card);
    if (parsed.cards.isEmpty())
        return {};
    QList<VCardProperty> kept = std::move(parsed.cards.first().properties);
    for (VCardProperty &p : kept) {
        // The line number and raw bytes come from the wrapped text, not from the file that the
        // properties were first read from.
        p.line = 0;
        p.raw.clear();
    }
    return kept;
}

// Fields, uid and `kept` share one map, so VCardUid and VCardKept must differ from the field tags.
// The group flag and member uids are not in it; entryFromProperties() takes the flag as an
// argument.
QMap<quint32, QString> entryProperties(const VCardEntry &entry)
{
    QMap<quint32, QString> properties = entry.fields;
    properties.insert(tags::VCardUid, entry.uid);
    if (!entry.kept.isEmpty())
        properties.insert(tags::VCardKept, keptToText(entry.kept));
    return properties;
}

VCardEntry entryFromProperties(const QMap<quint32, QString> &properties, bool isGroup)
{
    VCardEntry entry;
    entry.isGroup = isGroup;
    const QList<quint32> &fieldTags = isGroup ? groupFieldTags() : contactFieldTags();
    // Tags outside the list for the entry's kind are ignored, and empty texts are left out, so
    // they do not affect the uid derived below.
    for (quint32 tag : fieldTags)
        if (!properties.value(tag).isEmpty())
            entry.fields.insert(tag, properties.value(tag));
    entry.uid = properties.value(tags::VCardUid);
    entry.kept = keptFromText(properties.value(tags::VCardKept));
    if (entry.uid.isEmpty()) {
        // An entry made in the windows has no UID yet: derive one from its fields, so
        // that two exports of the same entry agree.
        QByteArray content;
        // QMap iterates in key order, so equal fields give equal bytes and with them the same uid.
        for (auto it = entry.fields.cbegin(); it != entry.fields.cend(); ++it)
            content.append(QByteArray::number(it.key(), 16)).append('=').append(it.value().toUtf8()).append('\n');
        entry.uid = QUuid::createUuidV5(kUidNamespace, content).toString(QUuid::WithoutBraces);
    }
    return entry;
}

}  // namespace quillfen::vcard
