#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillfen::vcard {

enum class VCardVersion { V21, V30, V40 };

QString versionText(VCardVersion version);

// One parameter with all its values: "TYPE=work,voice" and "TYPE=work;TYPE=voice" both
// give one TYPE with two values. Names are upper case; TYPE values are lower case, so
// 2.1's bare "TEL;CELL;PREF" reads as TYPE=cell,pref.
struct VCardParam {
    QString name;
    QStringList values;
};

// Parameters in the order the card gave them, looked up by name.
class VCardParams {
public:
    bool has(const QString &name) const;
    QStringList values(const QString &name) const;
    QString first(const QString &name) const;
    bool hasType(const QString &type) const;
    void add(const QString &name, const QString &value);
    void remove(const QString &name);
    const QList<VCardParam> &list() const { return params_; }
    bool isEmpty() const { return params_.isEmpty(); }
    bool operator==(const VCardParams &) const = default;

private:
    const VCardParam *find(const QString &name) const;
    void reindex();

    QList<VCardParam> params_;
    // Where each name is, kept once a property has more than a few: a card may give one
    // property any number of them, and a search of the list for each was quadratic.
    QHash<QString, qsizetype> index_;
};

// One content line. `text` is the value after transfer decoding and charset conversion,
// with its escapes rewritten in the 4.0 form (\\ \, \; \n) whatever the card's version,
// so separators stay distinguishable from escaped characters: `value()`, `components()`
// and `listValues()` give the plain text. Inline binary data (BASE64, ENCODING=b) is in
// `binary` and `text` is empty.
struct VCardProperty {
    QString group;   // "item1" for "item1.EMAIL"; empty when none
    QString name;    // upper case
    VCardParams params;
    // A QUOTED-PRINTABLE or BASE64 value's bytes as they stood in the file, unfolded
    // and joined across soft breaks, before transfer decoding; empty for every other
    // value, whose bytes `text` holds decoded.
    QByteArray raw;
    QString text;
    QByteArray binary;
    bool isBinary = false;
    int line = 0;    // 1-based line of the file where the property starts

    QString value() const;
    QStringList components() const;
    QStringList listValues() const;
    QString component(qsizetype index) const;
    // The preference order the card gives: PREF=n, or 1 for TYPE=pref, else 100.
    int preference() const;

    void setValue(const QString &plain);
    void setComponents(const QStringList &plainComponents);
    void setListValues(const QStringList &plainValues);
};

struct VCard {
    VCardVersion version = VCardVersion::V30;
    QList<VCardProperty> properties;
    int line = 0;  // line of BEGIN:VCARD (or of the first line when BEGIN was missing)

    const VCardProperty *find(const QString &name) const;
    QList<const VCardProperty *> all(const QString &name) const;
};

struct VCardProblem {
    int line = 0;
    QString message;
};

struct VCardParseResult {
    QList<VCard> cards;
    QList<VCardProblem> problems;
    // No BEGIN:VCARD anywhere and no card found: the data is not a vCard file at all
    // (empty, binary, an image ...); `problems` then holds one "not a vCard file" line.
    bool notVCard = false;
};

// Escaping in the 4.0 form. `escapeText` escapes all of \ , ; and line breaks (a single
// text value); `escapeComponent` is the same for one item of a structured value.
QString escapeText(const QString &plain);
QString unescapeText(const QString &escaped);
// Splits escaped text at the separator when it is not escaped; the parts stay escaped.
QStringList splitEscaped(const QString &escaped, QChar separator);

}  // namespace quillfen::vcard

// Made only of Qt's own relocatable values: a list grows by moving their bytes, not
// by constructing each one anew (a reading appends hundreds of thousands of them).
Q_DECLARE_TYPEINFO(quillfen::vcard::VCardParam, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(quillfen::vcard::VCardProperty, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(quillfen::vcard::VCard, Q_RELOCATABLE_TYPE);
