/*
 * Checks a written vCard file against the rules of 3.0 or 4.0 and lists what it breaks as readable
 * messages. Checker::run unfolds physical lines into logical ones, parseLine splits those, and
 * take gathers them until END:VCARD hands the card to checkCard. That picks the rule tables by the
 * card's VERSION and puts the lines after it through checkParams and checkValue. The parsing is
 * done here with Qt alone, so a misreading in the project's own reader cannot hide a mistake in
 * its writer.
 */
#include "VersionRules.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace quillfen::testing {

namespace {

// One unfolded content line. Group and name are upper case whatever the file has, so lookups in
// the rule tables need no case handling; the value is left untouched.
struct Line {
    int number = 0;  // of the first physical line
    QString group;
    QString name;
    QList<std::pair<QString, QString>> params;  // name upper case, value as written, unquoted
    QString value;
    bool quotedBadly = false;
};

// The tables of one vCard version. Property and parameter names are held in upper case and value
// types in lower case, and the lookups convert the file's text to match.
struct Version {
    QSet<QString> properties;
    // Properties a card may have once, apart from 4.0 alternatives that share an ALTID.
    QSet<QString> singles;
    QSet<QString> params;
    QSet<QString> valueTypes;
    QSet<QString> uriProperties;  // a URI whatever VALUE says
};

// Empty parts are skipped, so extra spaces do no harm. A missing one does: the lists are adjacent
// string literals that the compiler joins, and without the space at the end of a piece two names
// would fuse into one.
QSet<QString> words(const char *list)
{
    QSet<QString> out;
    for (const QString &w : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.insert(w);
    return out;
}

// Built on the first call and shared afterwards. The sets are filled by position, so their order
// must follow the fields of Version. PREF and ALTID are not among the parameters here, which is
// what makes them breaches in a 3.0 card.
const Version &v30()
{
    static const Version v{
        words("BEGIN END VERSION FN N NICKNAME PHOTO BDAY ADR LABEL TEL EMAIL MAILER TZ GEO TITLE ROLE LOGO AGENT ORG "
              "CATEGORIES NOTE PRODID REV SORT-STRING SOUND UID URL CLASS KEY NAME PROFILE SOURCE IMPP FBURL CALURI "
              "CALADRURI CAPURI"),
        words("N BDAY REV UID PRODID SORT-STRING CLASS"),
        words("TYPE VALUE LANGUAGE ENCODING CONTEXT"),
        words("binary boolean date date-time float integer phone-number text time uri utc-offset vcard"),
        words("URL SOURCE IMPP FBURL CALURI CALADRURI CAPURI"),
    };
    return v;
}

// ENCODING and the binary value type are left out, so inline data in the 3.0 manner is reported in
// a 4.0 card.
const Version &v40()
{
    static const Version v{
        words("BEGIN END VERSION SOURCE KIND XML FN N NICKNAME PHOTO BDAY ANNIVERSARY GENDER ADR TEL EMAIL IMPP LANG TZ "
              "GEO TITLE ROLE LOGO ORG MEMBER RELATED CATEGORIES NOTE PRODID REV SOUND UID CLIENTPIDMAP URL KEY FBURL "
              "CALADRURI CALURI BIRTHPLACE DEATHPLACE DEATHDATE EXPERTISE HOBBY INTEREST ORG-DIRECTORY CONTACT-URI "
              "CREATED GRAMGENDER LANGUAGE PRONOUNS SOCIALPROFILE"),
        words("N BDAY ANNIVERSARY GENDER KIND REV PRODID UID BIRTHPLACE DEATHPLACE DEATHDATE CREATED LANGUAGE"),
        words("LANGUAGE VALUE PREF ALTID PID TYPE MEDIATYPE CALSCALE SORT-AS GEO TZ LABEL INDEX LEVEL CC AUTHOR "
              "AUTHOR-NAME CREATED DERIVED PHONETIC PROP-ID SCRIPT SERVICE-TYPE USERNAME"),
        words("text uri date time date-time date-and-or-time timestamp boolean integer float utc-offset language-tag"),
        words("SOURCE PHOTO LOGO SOUND URL IMPP MEMBER FBURL CALADRURI CALURI GEO ORG-DIRECTORY CONTACT-URI "
              "SOCIALPROFILE"),
    };
    return v;
}

// Expects a name already in upper case, as parseLine delivers it, so x-foo in the file counts too.
bool isExtension(const QString &name)
{
    return name.startsWith(QLatin1String("X-"));
}

// One content line as a strict reader splits it: the colon that ends the head is the
// first one outside double quotes.
Line parseLine(const QString &text, int number)
{
    // For example, item1.TEL;TYPE="a:b":1 gives group ITEM1, name TEL, TYPE with the value a:b,
    // and the value 1. The quotes themselves are dropped.
    Line line;
    line.number = number;
    qsizetype i = 0;
    bool quoted = false;
    QStringList heads{QString()};
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char(':'))
            break;
        else if (!quoted && c == QLatin1Char(';'))
            heads.append(QString());
        else
            heads.last() += c;
    }
    // Still inside quotes here means that no closing quote came before the text ran out. The head
    // has then swallowed the rest of the line and the value is empty.
    line.quotedBadly = quoted;
    line.value = text.mid(i + 1);
    QString name = heads.takeFirst().toUpper();
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0) {
        line.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    line.name = name;
    for (const QString &param : std::as_const(heads)) {
        const qsizetype eq = param.indexOf(QLatin1Char('='));
        // A bare parameter becomes a name with an empty value. TEL;CELL:1 thus yields a parameter
        // called CELL, which checkParams reports as unknown.
        QString value = eq < 0 ? QString() : param.mid(eq + 1);
        line.params.append({(eq < 0 ? param : param.left(eq)).toUpper(), value});
    }
    return line;
}

// Gives the value of the first parameter with that name, which must be passed in upper case. A
// missing parameter and one with an empty value look the same to the caller.
QString param(const Line &line, const char *name)
{
    for (const auto &[n, v] : line.params)
        if (n == QLatin1String(name))
            return v;
    return {};
}

// Searches anywhere in the text, so a pattern that has to cover the whole value needs its own ^
// and $.
bool matches(const char *pattern, const QString &text)
{
    return QRegularExpression(QLatin1String(pattern)).match(text).hasMatch();
}

class Checker {
public:
    QStringList run(const QByteArray &file)
    {
        const QString text = QString::fromUtf8(file);
        const QStringList physical = text.split(QStringLiteral("\r\n"));
        if (!file.isEmpty() && !file.endsWith("\r\n"))
            breach(int(physical.size()), QStringLiteral("the file does not end with CRLF"));
        QList<Line> card;
        QString logical;
        int start = 0;
        // A logical line is complete only when the next one begins, so each is taken one step
        // late. "A", " B", "C" gives AB with number 1 when C is reached, and C itself with number
        // 3 later.
        for (int n = 0; n < physical.size(); ++n) {
            const QString &l = physical[n];
            // Counted in UTF-8 octets, because a QString's length would count é as one instead of
            // two.
            if (l.toUtf8().size() > 75)
                breach(n + 1, QStringLiteral("line longer than 75 octets"));
            if (l.contains(QLatin1Char('\n')) || l.contains(QLatin1Char('\r')))
                breach(n + 1, QStringLiteral("a bare line break"));
            // Only the one whitespace character that marks the fold is removed; a second one
            // belongs to the value.
            if (l.startsWith(QLatin1Char(' ')) || l.startsWith(QLatin1Char('\t'))) {
                logical += l.mid(1);
                continue;
            }
            if (!logical.isEmpty())
                take(parseLine(logical, start), card);
            logical = l;
            start = n + 1;
        }
        // Takes the last line of a file without a closing CRLF. With one, the split leaves an
        // empty last piece that has already pushed the line before it through.
        if (!logical.isEmpty())
            take(parseLine(logical, start), card);
        if (!card.isEmpty())
            breach(card.first().number, QStringLiteral("card without END:VCARD"));
        return breaches_;
    }

private:
    void take(const Line &line, QList<Line> &card)
    {
        // END:VCARD is not stored, so checkCard sees BEGIN, VERSION and the properties. If it is
        // missing, the next card's lines join this one.
        if (line.name == QLatin1String("END") && line.value.compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0) {
            ++cards_;
            checkCard(card);
            card.clear();
            return;
        }
        card.append(line);
    }

    void checkCard(const QList<Line> &card)
    {
        // The size is tested first so that card[0] and card[1] exist. For a lone END:VCARD the
        // list is empty, and value(0) supplies a default line with number 0.
        if (card.size() < 2 || card[0].name != QLatin1String("BEGIN") || card[1].name != QLatin1String("VERSION")) {
            breach(card.value(0).number, QStringLiteral("a card must begin with BEGIN:VCARD and VERSION"));
            return;
        }
        const QString versionText = card[1].value;
        // Without a known version there are no tables to check against, so the rest of the card is
        // passed over after this one breach.
        if (versionText != QLatin1String("3.0") && versionText != QLatin1String("4.0")) {
            breach(card[1].number, QStringLiteral("VERSION %1 is neither 3.0 nor 4.0").arg(versionText));
            return;
        }
        // Set anew for each card, since one file may mix versions. checkParams, isUri and
        // checkValue read it, so it has to be set before they run.
        four_ = versionText == QLatin1String("4.0");
        const Version &v = four_ ? v40() : v30();
        // Holds two kinds of key: the plain name with its ALTIDs for properties limited to one,
        // and the name after a # for whatever has occurred, which the FN and N checks below use.
        QHash<QString, QStringList> seen;  // name -> ALTIDs
        for (qsizetype i = 2; i < card.size(); ++i) {
            const Line &line = card[i];
            if (!v.properties.contains(line.name) && !isExtension(line.name))
                breach(line.number, QStringLiteral("%1 is no %2 property").arg(line.name, versionText));
            // This is also how a card without its END shows up when another follows: the second
            // BEGIN and VERSION land in the same list.
            if (line.name == QLatin1String("BEGIN") || line.name == QLatin1String("VERSION"))
                breach(line.number, QStringLiteral("%1 inside a card").arg(line.name));
            if (v.singles.contains(line.name)) {
                const QString altId = param(line, "ALTID");
                QStringList &ids = seen[line.name];
                // In 4.0 a repeat passes only with an ALTID that an earlier one had. BDAY;ALTID=1
                // twice is accepted, ALTID=1 followed by ALTID=2 is not, and neither is a repeat
                // of a BDAY that had none. In 3.0 any repeat is a breach.
                if (!ids.isEmpty() && (!four_ || altId.isEmpty() || !ids.contains(altId)))
                    breach(line.number, QStringLiteral("a second %1").arg(line.name));
                ids.append(altId);
            }
            // This insertion may move the table's entries, so the ids reference above must not be
            // used beyond its block.
            seen[QStringLiteral("#") + line.name].append(QString());
            checkParams(line, v);
            checkValue(line, v);
        }
        if (!seen.contains(QStringLiteral("#FN")))
            breach(card[0].number, QStringLiteral("card without FN"));
        if (!four_ && !seen.contains(QStringLiteral("#N")))
            breach(card[0].number, QStringLiteral("3.0 card without N"));
    }

    void checkParams(const Line &line, const Version &v)
    {
        if (line.quotedBadly)
            breach(line.number, QStringLiteral("%1: unbalanced double quote").arg(line.name));
        for (const auto &[name, value] : line.params) {
            if (!v.params.contains(name) && !isExtension(name))
                breach(line.number, QStringLiteral("%1: %2 is no %3 parameter").arg(line.name, name, four_ ? "4.0" : "3.0"));
            if (name == QLatin1String("VALUE") && !v.valueTypes.contains(value.toLower()))
                breach(line.number, QStringLiteral("%1: VALUE=%2 is no %3 value type").arg(line.name, value, four_ ? "4.0" : "3.0"));
            if (name == QLatin1String("ENCODING") && value.toLower() != QLatin1String("b"))
                breach(line.number, QStringLiteral("%1: ENCODING=%2").arg(line.name, value));
            if (name == QLatin1String("LABEL") && line.name != QLatin1String("ADR"))
                breach(line.number, QStringLiteral("%1: LABEL belongs to ADR").arg(line.name));
            // Allows 1 to 100 without leading zeros: 7, 10 and 100 pass; 0, 07 and 101 do not.
            if (name == QLatin1String("PREF") && !matches("^(100|[1-9][0-9]?)$", value))
                breach(line.number, QStringLiteral("%1: PREF=%2").arg(line.name, value));
            for (QChar c : value)
                if (c.unicode() < 0x20 || c == QChar(0x7F))
                    breach(line.number, QStringLiteral("%1: control character in %2").arg(line.name, name));
        }
    }

    // An explicit VALUE decides alone, so URL;VALUE=text is not treated as a URI. The version's
    // uriProperties, and RELATED and KEY in 4.0, count only when VALUE is absent or empty.
    bool isUri(const Line &line, const Version &v) const
    {
        const QString type = param(line, "VALUE").toLower();
        if (!type.isEmpty())
            return type == QLatin1String("uri");
        if (four_ && (line.name == QLatin1String("RELATED") || line.name == QLatin1String("KEY")))
            return true;
        return v.uriProperties.contains(line.name);
    }

    void checkValue(const Line &line, const Version &v)
    {
        const QString type = param(line, "VALUE").toLower();
        const QString &value = line.value;
        // A URI takes no text escapes but the comma's (RFC 6350 errata 3845, 3846), and
        // its commas must be escaped for readers that split values at them.
        if (isUri(line, v) && matches("\\\\[^,]|(^|[^\\\\]),", value))
            breach(line.number, QStringLiteral("%1: a URI with a text escape or a bare comma").arg(line.name));
        if (line.name == QLatin1String("TEL") && value.startsWith(QLatin1String("tel:")) && type != QLatin1String("uri"))
            breach(line.number, QStringLiteral("TEL: a tel: URI without VALUE=uri"));
        // KEY is held to the media rules in 3.0 only. A value such as AAEC with neither ENCODING
        // nor VALUE=text fails below, as it has no scheme before a colon.
        const bool media = line.name == QLatin1String("PHOTO") || line.name == QLatin1String("LOGO")
            || line.name == QLatin1String("SOUND") || (!four_ && line.name == QLatin1String("KEY"));
        // A link without a scheme ("www.example.org") is what the user typed; data in a
        // picture's place that is no link at all is not.
        if (media && type != QLatin1String("text") && param(line, "ENCODING").isEmpty()
            && !matches("^[A-Za-z][A-Za-z0-9+.-]*:", value))
            breach(line.number, QStringLiteral("%1: neither data nor a link").arg(line.name));
        if (!four_ && media) {
            const bool inline_ = param(line, "ENCODING").toLower() == QLatin1String("b");
            if (!inline_ && type != QLatin1String("uri") && line.name != QLatin1String("KEY") && matches("^[A-Za-z][A-Za-z0-9+.-]*:", value))
                breach(line.number, QStringLiteral("%1: neither ENCODING=b nor VALUE=uri").arg(line.name));
            if (inline_ && param(line, "TYPE").isEmpty() && (value.startsWith(QLatin1String("/9j/")) || value.startsWith(QLatin1String("iVBOR"))))
                breach(line.number, QStringLiteral("%1: a picture without its TYPE").arg(line.name));
        }
        // The 37 below is the length of this prefix including its comma, so both must change
        // together.
        if (four_ && media && value.startsWith(QLatin1String("data:application/octet-stream;base64,"))
            && (value.mid(37).startsWith(QLatin1String("/9j/")) || value.mid(37).startsWith(QLatin1String("iVBOR"))))
            breach(line.number, QStringLiteral("%1: a picture as application/octet-stream").arg(line.name));
        // Free text has no format to keep, so BDAY;VALUE=text:circa 1800 passes. The checks above
        // have to come first because they treat VALUE=text in their own ways.
        if (type == QLatin1String("text"))
            return;
        const bool date = line.name == QLatin1String("BDAY") || line.name == QLatin1String("ANNIVERSARY")
            || line.name == QLatin1String("DEATHDATE");
        // Takes the basic format, including partial dates and a time alone: 19960415, 1996-04,
        // --0415, ---15 and T1022 pass, while 1996-04-15 with both hyphens fails.
        if (four_ && date
            && !matches("^(\\d{4}(\\d{2}(\\d{2})?)?|\\d{4}-\\d{2}|--\\d{2}(\\d{2})?|---\\d{2})?(T(\\d{2}(\\d{2}(\\d{2})?)?|-\\d{2}(\\d{2})?|--\\d{2})(Z|[+-]\\d{2}(\\d{2})?)?)?$",
                        value))
            breach(line.number, QStringLiteral("%1: %2 is no 4.0 date-and-or-time").arg(line.name, value));
        // Here the hyphens are optional but a day is required: 1996-04-15 and 19960415 pass,
        // 1996-04 fails. The second pattern lets in a date without its year, as --04-15 or --0415.
        if (!four_ && date && !matches("^\\d{4}-?\\d{2}-?\\d{2}(T\\d{2}:?\\d{2}(:?\\d{2}(\\.\\d+)?)?(Z|[+-]\\d{2}:?\\d{2})?)?$", value)
            && !matches("^--\\d{2}-?\\d{2}$", value))
            breach(line.number, QStringLiteral("%1: %2 is no 3.0 date").arg(line.name, value));
        // Needs the full date and time without separators: 19951031T222710Z passes,
        // 1995-10-31T22:27:10Z does not.
        if (four_ && (line.name == QLatin1String("REV") || line.name == QLatin1String("CREATED"))
            && !matches("^\\d{8}T\\d{6}(Z|[+-]\\d{2}(\\d{2})?)?$", value))
            breach(line.number, QStringLiteral("%1: %2 is no 4.0 timestamp").arg(line.name, value));
        if (line.name == QLatin1String("GEO")) {
            // The comma must come with its backslash, in line with the URI rule above:
            // geo:37.38\,-122.08. The pattern is open at the end, so geo parameters may follow the
            // coordinates.
            if (four_ && !matches("^geo:[-+]?\\d+(\\.\\d+)?\\\\,[-+]?\\d+(\\.\\d+)?", value))
                breach(line.number, QStringLiteral("GEO: %1 is no geo: URI").arg(value));
            if (!four_ && !matches("^[-+]?\\d+(\\.\\d+)?;[-+]?\\d+(\\.\\d+)?$", value))
                breach(line.number, QStringLiteral("GEO: %1 is no 3.0 latitude;longitude").arg(value));
        }
        // Minutes are required and the colon is optional in 3.0, so -05:00 and -0500 pass and -05
        // fails.
        if (line.name == QLatin1String("TZ") && type.isEmpty() && !four_ && !matches("^[+-]\\d{2}:?\\d{2}$", value))
            breach(line.number, QStringLiteral("TZ: %1 is no 3.0 UTC offset").arg(value));
        // 4.0 turns this round: -05 and -0500 pass, -05:00 fails. Without VALUE=utc-offset a 4.0
        // time zone is not checked for its form.
        if (line.name == QLatin1String("TZ") && type == QLatin1String("utc-offset") && four_ && !matches("^[+-]\\d{2}(\\d{2})?$", value))
            breach(line.number, QStringLiteral("TZ: %1 is no 4.0 UTC offset").arg(value));
    }

    void breach(int line, const QString &what)
    {
        // The message goes in last, because it can quote text from the file; a %1 or %2 in there
        // would otherwise be taken for a placeholder by the next arg call.
        breaches_.append(QStringLiteral("card %1 line %2: %3").arg(cards_ + 1).arg(line).arg(what));
    }

    QStringList breaches_;
    int cards_ = 0;
    bool four_ = true;
};

}  // namespace

// A new Checker for each call keeps breaches and counters of one file out of the next. An empty
// list means that none of these rules was broken, which also holds for an empty file.
QStringList versionBreaches(const QByteArray &file)
{
    return Checker().run(file);
}

}  // namespace quillfen::testing
