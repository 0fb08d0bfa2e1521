#include "VCardConversion.h"

#include "VCardValueForms.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

namespace quillfen::vcard {

namespace {

// What a property's value is, as far as writing it in the other version matters.
enum class Value {
    Text,
    Uri,        // a URI in both versions
    Media,      // inline data in 3.0 (or VALUE=uri), a URI in 4.0
    Date,       // date-and-or-time in 4.0 (basic format), date or date-time in 3.0
    Timestamp,  // timestamp in 4.0 (basic format)
    Geo,        // "geo:" URI in 4.0, "lat;lon" in 3.0
    Zone,       // text or utc-offset; 3.0 writes an offset with a colon
};

struct Rule {
    const char *name;
    bool in30;
    bool in40;
    bool single;  // at most one (in 4.0: at most one of each ALTID)
    Value value;
    const char *as30 = nullptr;  // the 3.0 name where 3.0 has none; else "X-" + name
};

// The properties of RFC 2426 (with RFC 2739's calendar addresses and RFC 4770's IMPP),
// of RFC 6350 and of the later registrations. One the version written does not have goes
// out as an X- property, which a strict reader takes whatever its name.
constexpr Rule kRules[] = {
    {"SOURCE", true, true, false, Value::Uri},
    {"KIND", false, true, true, Value::Text, "X-ADDRESSBOOKSERVER-KIND"},
    {"XML", false, true, false, Value::Text},
    {"FN", true, true, false, Value::Text},
    {"N", true, true, true, Value::Text},
    {"NICKNAME", true, true, false, Value::Text},
    {"PHOTO", true, true, false, Value::Media},
    {"BDAY", true, true, true, Value::Date},
    {"ANNIVERSARY", false, true, true, Value::Date},
    {"GENDER", false, true, true, Value::Text},
    {"ADR", true, true, false, Value::Text},
    {"LABEL", true, false, false, Value::Text},
    {"TEL", true, true, false, Value::Text},
    {"EMAIL", true, true, false, Value::Text},
    {"IMPP", true, true, false, Value::Uri},
    {"LANG", false, true, false, Value::Text},
    {"TZ", true, true, false, Value::Zone},
    {"GEO", true, true, false, Value::Geo},
    {"TITLE", true, true, false, Value::Text},
    {"ROLE", true, true, false, Value::Text},
    {"LOGO", true, true, false, Value::Media},
    {"AGENT", true, false, false, Value::Text},
    {"ORG", true, true, false, Value::Text},
    {"MEMBER", false, true, false, Value::Uri, "X-ADDRESSBOOKSERVER-MEMBER"},
    {"RELATED", false, true, false, Value::Uri},
    {"CATEGORIES", true, true, false, Value::Text},
    {"NOTE", true, true, false, Value::Text},
    {"PRODID", true, true, true, Value::Text},
    {"REV", true, true, true, Value::Timestamp},
    {"SORT-STRING", true, false, true, Value::Text},
    {"SOUND", true, true, false, Value::Media},
    {"UID", true, true, true, Value::Text},
    {"CLIENTPIDMAP", false, true, false, Value::Text},
    {"URL", true, true, false, Value::Uri},
    {"KEY", true, true, false, Value::Media},
    {"FBURL", true, true, false, Value::Uri},
    {"CALADRURI", true, true, false, Value::Uri},
    {"CALURI", true, true, false, Value::Uri},
    {"NAME", true, false, false, Value::Text},
    {"PROFILE", true, false, false, Value::Text},
    {"CLASS", true, false, true, Value::Text},
    {"MAILER", true, false, false, Value::Text},
    {"BIRTHPLACE", false, true, true, Value::Text},
    {"DEATHPLACE", false, true, true, Value::Text},
    {"DEATHDATE", false, true, true, Value::Date},
    {"EXPERTISE", false, true, false, Value::Text},
    {"HOBBY", false, true, false, Value::Text},
    {"INTEREST", false, true, false, Value::Text},
    {"ORG-DIRECTORY", false, true, false, Value::Uri},
    {"CONTACT-URI", false, true, false, Value::Uri},
    {"CREATED", false, true, true, Value::Timestamp},
    {"GRAMGENDER", false, true, false, Value::Text},
    {"LANGUAGE", false, true, true, Value::Text},
    {"PRONOUNS", false, true, false, Value::Text},
    {"SOCIALPROFILE", false, true, false, Value::Uri},
};

const Rule *ruleFor(const QString &name)
{
    static const QHash<QString, const Rule *> rules = [] {
        QHash<QString, const Rule *> byName;
        for (const Rule &rule : kRules)
            byName.insert(QLatin1String(rule.name), &rule);
        return byName;
    }();
    return rules.value(name, nullptr);
}

// Parameters each version defines. ENCODING, CHARSET and PREF are the writer's: it
// leaves out the first two and spells the preference as the version does.
const QSet<QString> &params30()
{
    static const QSet<QString> names = {QStringLiteral("TYPE"), QStringLiteral("VALUE"), QStringLiteral("LANGUAGE"),
                                        QStringLiteral("ENCODING"), QStringLiteral("CHARSET"), QStringLiteral("PREF")};
    return names;
}

const QSet<QString> &params40()
{
    static const QSet<QString> names = {
        QStringLiteral("LANGUAGE"), QStringLiteral("VALUE"),   QStringLiteral("PREF"),        QStringLiteral("ALTID"),
        QStringLiteral("PID"),      QStringLiteral("TYPE"),    QStringLiteral("MEDIATYPE"),   QStringLiteral("CALSCALE"),
        QStringLiteral("SORT-AS"),  QStringLiteral("GEO"),     QStringLiteral("TZ"),          QStringLiteral("LABEL"),
        QStringLiteral("INDEX"),    QStringLiteral("LEVEL"),   QStringLiteral("CC"),          QStringLiteral("AUTHOR"),
        QStringLiteral("AUTHOR-NAME"), QStringLiteral("CREATED"), QStringLiteral("DERIVED"), QStringLiteral("PHONETIC"),
        QStringLiteral("PROP-ID"),  QStringLiteral("SCRIPT"),  QStringLiteral("SERVICE-TYPE"), QStringLiteral("USERNAME"),
        QStringLiteral("ENCODING"), QStringLiteral("CHARSET")};
    return names;
}

bool isExtension(const QString &name)
{
    return name.startsWith(QLatin1String("X-"), Qt::CaseInsensitive);
}

QString extensionName(const QString &name)
{
    return QStringLiteral("X-") + name;
}

// Whether the value is written as a URI, whose text takes no escapes but the comma's.
bool isUriValue(const VCardProperty &p, Value kind, VCardVersion version)
{
    const QString type = valueType(p);
    if (!type.isEmpty())
        return type == QLatin1String("uri");
    if (p.name == QLatin1String("TEL"))
        return p.text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive);
    if (kind == Value::Media)
        return !p.isBinary && (version == VCardVersion::V40 || hasScheme(p.text));
    return kind == Value::Uri || (p.name == QLatin1String("RELATED") && version == VCardVersion::V40);
}

// VALUE types the other version has under another name.
void convertValueType(VCardProperty &p, VCardVersion version)
{
    const QString type = valueType(p);
    if (type.isEmpty())
        return;
    if (version == VCardVersion::V30) {
        if (type == QLatin1String("date-and-or-time"))
            setValueType(p, p.text.contains(QLatin1Char('T')) ? QStringLiteral("date-time") : QStringLiteral("date"));
        else if (type == QLatin1String("timestamp"))
            setValueType(p, QStringLiteral("date-time"));
        else if (type == QLatin1String("language-tag"))
            setValueType(p, QStringLiteral("text"));
    } else if (type == QLatin1String("phone-number") || type == QLatin1String("vcard")) {
        setValueType(p, QStringLiteral("text"));
    }
}

bool isCommonParam(const QString &name)
{
    return name == QLatin1String("TYPE") || name == QLatin1String("VALUE") || name == QLatin1String("PREF");
}

void convertParams(VCardProperty &p, VCardVersion version)
{
    const QSet<QString> &known = version == VCardVersion::V40 ? params40() : params30();
    bool foreign = false;
    for (const VCardParam &param : p.params.list())
        foreign = foreign || (!isCommonParam(param.name) && !known.contains(param.name) && !isExtension(param.name));
    if (!foreign)
        return;
    VCardParams out;
    for (const VCardParam &param : p.params.list()) {
        const QString name = known.contains(param.name) || isExtension(param.name) ? param.name : extensionName(param.name);
        for (const QString &value : param.values)
            out.add(name, value);
    }
    p.params = std::move(out);
}

// One property on its own: its name, parameters and value as the version spells them.
void convertProperty(VCardProperty &p, VCardVersion version)
{
    if (isExtension(p.name)) {
        convertParams(p, version);
        return;
    }
    const Rule *rule = ruleFor(p.name);
    if (rule == nullptr) {
        // A name of neither table may be one registered since: it stays.
        convertParams(p, version);
        return;
    }
    if (!(version == VCardVersion::V40 ? rule->in40 : rule->in30)) {
        p.name = version == VCardVersion::V30 && rule->as30 != nullptr ? QLatin1String(rule->as30) : extensionName(p.name);
        convertParams(p, version);
        if (rule->value == Value::Uri)
            p.text = uriText(p.text);
        return;
    }
    convertParams(p, version);
    convertValueType(p, version);
    if (p.isBinary) {
        nameTheMediaType(p);
        return;
    }
    const bool textType = valueType(p) == QLatin1String("text");
    switch (rule->value) {
    case Value::Geo:
        // 3.0's GEO is two numbers: anything else would be read as such.
        if (!convertGeo(p, version))
            p.name = extensionName(p.name);
        return;
    case Value::Zone:
        return convertZone(p, version);
    case Value::Date:
        if (version == VCardVersion::V40 && !textType)
            p.text = basicDateTime(p.text);
        return;
    case Value::Timestamp:
        if (version == VCardVersion::V40 && !textType)
            p.text = basicTimestamp(p.text);
        return;
    default:
        break;
    }
    if (rule->value == Value::Media && p.name != QLatin1String("KEY") && valueType(p).isEmpty() && !hasScheme(p.text)) {
        // Text where the version takes only data or a link (a phone's phonetic name in
        // SOUND, say): no reader could take it as what the name says.
        p.name = extensionName(p.name);
        return;
    }
    if (!isUriValue(p, rule->value, version))
        return;
    p.text = uriText(p.text);
    if (rule->value == Value::Media)
        nameTheDataType(p.text);
    // A URI where the version's default is not one must say so (3.0: a picture's link;
    // both: a tel: number). data: URIs become inline data in 3.0 when written.
    const bool uriByDefault = rule->value == Value::Uri || (rule->value == Value::Media && version == VCardVersion::V40);
    QString mime;
    QByteArray bytes;
    const bool becomesData = !uriByDefault && splitDataUri(p.text, mime, bytes);
    if (!uriByDefault && !becomesData && valueType(p).isEmpty())
        setValueType(p, QStringLiteral("uri"));
}

QStringList plainTypes(const VCardProperty &p)
{
    QStringList types;
    for (const QString &type : p.params.values(QStringLiteral("TYPE")))
        if (type.compare(QLatin1String("pref"), Qt::CaseInsensitive) != 0)
            types.append(type.toLower());
    types.sort();
    return types;
}

// 3.0's LABEL is 4.0's LABEL parameter of the address it labels: the one of the same
// group and types that has none yet. A label without such an address stays a property.
bool attachLabel(QList<VCardProperty> &out, const VCardProperty &label)
{
    const QStringList types = plainTypes(label);
    for (VCardProperty &adr : out) {
        if (adr.name != QLatin1String("ADR") || adr.group != label.group || adr.params.has(QStringLiteral("LABEL"))
            || plainTypes(adr) != types)
            continue;
        adr.params.add(QStringLiteral("LABEL"), label.value());
        return true;
    }
    return false;
}

// 4.0's ADR;LABEL= is 3.0's LABEL property beside the address, with its types.
VCardProperty detachLabel(VCardProperty &adr)
{
    VCardProperty label;
    label.group = adr.group;
    label.name = QStringLiteral("LABEL");
    for (const QString &type : adr.params.values(QStringLiteral("TYPE")))
        label.params.add(QStringLiteral("TYPE"), type);
    // Writers that knew no RFC 6868 (the examples of RFC 6350 among them) break its
    // lines with a backslash and n.
    label.setValue(adr.params.first(QStringLiteral("LABEL")).replace(QLatin1String("\\n"), QLatin1String("\n")));
    adr.params.remove(QStringLiteral("LABEL"));
    return label;
}

// 3.0's AGENT is 4.0's RELATED;TYPE=agent, but for an agent given as a whole card.
void convertAgent(VCardProperty &p)
{
    if (p.text.contains(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive)) {
        p.name = extensionName(p.name);
        return;
    }
    const bool uri = valueType(p) == QLatin1String("uri") || hasScheme(p.text);
    p.name = QStringLiteral("RELATED");
    p.params.add(QStringLiteral("TYPE"), QStringLiteral("agent"));
    setValueType(p, uri ? QString() : QStringLiteral("text"));
    if (uri)
        p.text = uriText(p.text);
}

class Converter {
public:
    explicit Converter(VCardVersion version) : version_(version) {}

    QList<VCardProperty> run(const VCard &card)
    {
        out_.reserve(card.properties.size() + 1);
        QList<const VCardProperty *> labels;
        QList<const VCardProperty *> sortStrings;
        hasSortString_ = card.find(QStringLiteral("SORT-STRING")) != nullptr;
        for (const VCardProperty &source : card.properties) {
            if (version_ == VCardVersion::V40 && source.name == QLatin1String("LABEL")) {
                labels.append(&source);
                continue;
            }
            if (version_ == VCardVersion::V40 && source.name == QLatin1String("SORT-STRING")) {
                sortStrings.append(&source);
                continue;
            }
            add(source);
        }
        for (const VCardProperty *label : std::as_const(labels))
            if (!attachLabel(out_, *label))
                add(*label);
        for (const VCardProperty *sortString : std::as_const(sortStrings))
            if (!attachSortString(*sortString))
                add(*sortString);
        if (version_ == VCardVersion::V30)
            addMissingName(card);
        return std::move(out_);
    }

private:
    void add(const VCardProperty &source)
    {
        VCardProperty p = source;
        if (version_ == VCardVersion::V40 && p.name == QLatin1String("AGENT"))
            convertAgent(p);
        // Taken before the parameters are renamed: 3.0 has no such parameters.
        std::optional<VCardProperty> follower;
        if (version_ == VCardVersion::V30)
            follower = splitFor30(p);
        convertProperty(p, version_);
        keepSingle(p);
        out_.append(std::move(p));
        if (follower) {
            convertProperty(*follower, version_);
            keepSingle(*follower);
            out_.append(std::move(*follower));
        }
    }

    // 4.0 parameters that 3.0 spells as properties of their own, written after it.
    std::optional<VCardProperty> splitFor30(VCardProperty &p)
    {
        if (p.name == QLatin1String("ADR") && p.params.has(QStringLiteral("LABEL")))
            return detachLabel(p);
        // Only the name that stays the card's N: a second one goes out as X-N.
        if (p.name == QLatin1String("N") && p.params.has(QStringLiteral("SORT-AS")) && !hasSortString_
            && firstOf(p.name) == nullptr) {
            VCardProperty sortString;
            sortString.name = QStringLiteral("SORT-STRING");
            sortString.setValue(p.params.values(QStringLiteral("SORT-AS")).join(QLatin1Char(',')));
            p.params.remove(QStringLiteral("SORT-AS"));
            return sortString;
        }
        return std::nullopt;
    }

    // A second N, BDAY, REV ... is no longer that property: a strict reader would refuse
    // the card or keep one of them. It goes out as an X- property with its value.
    void keepSingle(VCardProperty &p)
    {
        const Rule *rule = ruleFor(p.name);
        if (rule == nullptr || !rule->single)
            return;
        const QString altId = p.params.first(QStringLiteral("ALTID"));
        const QString *seen = firstOf(p.name);
        if (seen == nullptr) {
            singles_.append({p.name, altId});
            return;
        }
        if (version_ == VCardVersion::V40 && !altId.isEmpty() && *seen == altId)
            return;
        p.name = extensionName(p.name);
    }

    // The ALTID of the first of a single property, when there was one.
    const QString *firstOf(const QString &name) const
    {
        for (const auto &[single, altId] : singles_)
            if (single == name)
                return &altId;
        return nullptr;
    }

    // 3.0's SORT-STRING is 4.0's SORT-AS on the name.
    bool attachSortString(const VCardProperty &sortString)
    {
        for (VCardProperty &p : out_) {
            if (p.name != QLatin1String("N"))
                continue;
            if (p.params.has(QStringLiteral("SORT-AS")))
                return false;
            p.params.add(QStringLiteral("SORT-AS"), sortString.value());
            return true;
        }
        return false;
    }

    // 3.0 requires N on every card; a group's is its name.
    void addMissingName(const VCard &card)
    {
        if (firstOf(QStringLiteral("N")) != nullptr)
            return;
        const VCardProperty *fn = card.find(QStringLiteral("FN"));
        bool group = false;
        for (const VCardProperty &p : out_)
            group = group || (p.name == QLatin1String("X-ADDRESSBOOKSERVER-KIND") && p.value() == QLatin1String("group"));
        VCardProperty n;
        n.name = QStringLiteral("N");
        n.setComponents({group && fn != nullptr ? fn->value() : QString(), QString(), QString(), QString(), QString()});
        qsizetype at = 0;
        while (at < out_.size() && out_[at].name != QLatin1String("FN"))
            ++at;
        out_.insert(at < out_.size() ? at + 1 : 0, std::move(n));
    }

    VCardVersion version_;
    QList<VCardProperty> out_;
    QVarLengthArray<std::pair<QString, QString>, 8> singles_;  // name, ALTID of the first
    bool hasSortString_ = false;       // the card has its own, which SORT-AS must not double
};

}  // namespace

std::optional<VCard> cardForVersion(const VCard &card, VCardVersion version)
{
    if (version == VCardVersion::V21)
        return std::nullopt;
    VCard out;
    out.version = version;
    out.line = card.line;
    out.properties = Converter(version).run(card);
    return out;
}

}  // namespace quillfen::vcard
