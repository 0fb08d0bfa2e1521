#include "VCardReader.h"

#include "VCardCharset.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace quillfen::vcard {

namespace {

// Physical lines, ended by LF, CR LF, CR CR LF (some phones write that) or a lone CR.
// The line after the current one is found once, whether it is peeked at or taken.
class LineSource {
public:
    explicit LineSource(QByteArrayView data) : data_(data) { ahead_ = lineAt(0); }

    bool atEnd() const { return pos_ >= data_.size(); }
    int nextLineNumber() const { return line_ + 1; }

    QByteArrayView peek() const { return ahead_.first; }

    QByteArrayView next()
    {
        const QByteArrayView text = ahead_.first;
        pos_ = ahead_.second;
        ++line_;
        ahead_ = lineAt(pos_);
        return text;
    }

private:
    // The first `c` at or after `from`, or the end. Each search starts where the last
    // one stopped, so a file with only one kind of line end is still read in one pass.
    qsizetype find(char c, qsizetype &found, qsizetype from)
    {
        if (found < from) {
            const auto *at = static_cast<const char *>(std::memchr(data_.data() + from, c, data_.size() - from));
            found = at == nullptr ? data_.size() : at - data_.data();
        }
        return found;
    }

    std::pair<QByteArrayView, qsizetype> lineAt(qsizetype start)
    {
        const qsizetype n = data_.size();
        if (start >= n)
            return {QByteArrayView(), n};
        const qsizetype i = std::min(find('\n', nextLf_, start), find('\r', nextCr_, start));
        const QByteArrayView text = data_.sliced(start, i - start);
        if (i < n && data_[i] == '\r') {
            if (i + 1 < n && data_[i + 1] == '\n')
                return {text, i + 2};
            if (i + 2 < n && data_[i + 1] == '\r' && data_[i + 2] == '\n')
                return {text, i + 3};
        }
        return {text, i < n ? i + 1 : n};
    }

    QByteArrayView data_;
    qsizetype pos_ = 0;
    int line_ = 0;
    std::pair<QByteArrayView, qsizetype> ahead_;
    qsizetype nextLf_ = -1;
    qsizetype nextCr_ = -1;
};

// The names and words that nearly every card repeats, shared instead of kept once per
// property: a file of 100,000 cards holds millions of them.
const QString kUpperWords[] = {
    QStringLiteral("FN"), QStringLiteral("N"), QStringLiteral("TEL"), QStringLiteral("EMAIL"), QStringLiteral("ADR"),
    QStringLiteral("ORG"), QStringLiteral("TITLE"), QStringLiteral("ROLE"), QStringLiteral("NOTE"), QStringLiteral("URL"),
    QStringLiteral("UID"), QStringLiteral("BDAY"), QStringLiteral("PHOTO"), QStringLiteral("CATEGORIES"),
    QStringLiteral("NICKNAME"), QStringLiteral("REV"), QStringLiteral("PRODID"), QStringLiteral("LABEL"),
    QStringLiteral("X-ABLABEL"), QStringLiteral("KIND"), QStringLiteral("MEMBER"), QStringLiteral("VERSION"),
    QStringLiteral("TYPE"), QStringLiteral("PREF"), QStringLiteral("VALUE"), QStringLiteral("CHARSET"),
    QStringLiteral("ENCODING"), QStringLiteral("X-QUILLFEN-FIELD"), QStringLiteral("X-ADDRESSBOOKSERVER-KIND"),
    QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER"), QStringLiteral("IMPP"), QStringLiteral("ANNIVERSARY"),
    QStringLiteral("GENDER"), QStringLiteral("GEO"), QStringLiteral("TZ"), QStringLiteral("LANG"),
    QStringLiteral("MEDIATYPE"), QStringLiteral("LANGUAGE"),
};
const QString kLowerWords[] = {
    QStringLiteral("work"), QStringLiteral("home"), QStringLiteral("cell"), QStringLiteral("voice"),
    QStringLiteral("fax"), QStringLiteral("pref"), QStringLiteral("internet"), QStringLiteral("other"),
    QStringLiteral("pager"), QStringLiteral("uri"), QStringLiteral("text"), QStringLiteral("date"),
};

template <std::size_t N, typename View>
const QString *findWord(const QString (&words)[N], View word)
{
    for (const QString &known : words)
        if (known.size() == word.size() && known.compare(word, Qt::CaseInsensitive) == 0)
            return &known;
    return nullptr;
}

// The known names as bytes: a name is nearly always written in upper case already,
// and a byte comparison finds it before any comparison without case.
const QString *findExactUpper(QByteArrayView word)
{
    static const auto bytes = [] {
        std::array<QByteArray, std::size(kUpperWords)> all;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = kUpperWords[i].toLatin1();
        return all;
    }();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i].size() == word.size() && std::memcmp(bytes[i].constData(), word.data(), word.size()) == 0)
            return &kUpperWords[i];
    return nullptr;
}

QString upperWord(QByteArrayView word)
{
    if (const QString *known = findExactUpper(word))
        return *known;
    if (const QString *known = findWord(kUpperWords, QLatin1StringView(word)))
        return *known;
    return QString::fromLatin1(word).toUpper();
}

bool isAsciiWord(QStringView word)
{
    return std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString lowerWord(const QString &word)
{
    if (word.size() <= 8 && isAsciiWord(word))
        if (const QString *known = findWord(kLowerWords, QStringView(word)))
            return *known;
    return word.toLower();
}

bool startsWithFold(QByteArrayView line)
{
    return !line.isEmpty() && (line[0] == ' ' || line[0] == '\t');
}

bool isCardBoundary(QByteArrayView line, QByteArrayView word)
{
    // Nearly every line is a property: its length tells most of them apart at once.
    if (line.size() < word.size())
        return false;
    const QByteArrayView trimmed = line.size() == word.size() ? line : line.trimmed();
    return trimmed.size() == word.size() && trimmed.compare(word, Qt::CaseInsensitive) == 0;
}

bool isBegin(QByteArrayView line) { return isCardBoundary(line, "BEGIN:VCARD"); }
bool isEnd(QByteArrayView line) { return isCardBoundary(line, "END:VCARD"); }

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(QByteArrayView in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out.append(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
            i += 2;
        } else if (in[i] == '=' && i + 1 == in.size()) {
            // A soft break at the very end of the value: nothing follows it.
        } else {
            out.append(in[i]);
        }
    }
    return out;
}

// RFC 6868: ^n is a line break, ^' a double quote and ^^ a caret in a parameter value;
// a caret before anything else is itself.
QString decodeCarets(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar next = i + 1 < value.size() ? value[i + 1] : QChar();
        if (value[i] != QLatin1Char('^') || (next != QLatin1Char('n') && next != QLatin1Char('N') && next != QLatin1Char('\'')
                                             && next != QLatin1Char('^'))) {
            out += value[i];
            continue;
        }
        out += next == QLatin1Char('^') ? QLatin1Char('^') : next == QLatin1Char('\'') ? QLatin1Char('"') : QLatin1Char('\n');
        ++i;
    }
    return out;
}

QString paramText(QByteArrayView bytes)
{
    QString text;
    if (isAscii(bytes))
        text = QString::fromLatin1(bytes);
    else if (!decodeUtf8(bytes, text))
        text = QString::fromLatin1(bytes);
    return bytes.contains('^') ? decodeCarets(text) : text;
}

bool isEncodingWord(const QString &upper)
{
    return upper == QLatin1String("QUOTED-PRINTABLE") || upper == QLatin1String("BASE64")
        || upper == QLatin1String("8BIT") || upper == QLatin1String("7BIT") || upper == QLatin1String("B");
}

// A parameter value as text; TYPE and VALUE values in lower case, the common words
// shared rather than made again for every property.
QString valueText(QByteArrayView bytes, bool lower)
{
    if (!lower)
        return paramText(bytes);
    if (bytes.size() <= 8 && isAscii(bytes))
        if (const QString *known = findWord(kLowerWords, QLatin1StringView(bytes)))
            return *known;
    return lowerWord(paramText(bytes));
}

QStringList splitAtCommas(QByteArrayView value, bool lower)
{
    QStringList values;
    for (qsizetype comma = value.indexOf(','); comma >= 0; comma = value.indexOf(',')) {
        values.append(valueText(value.first(comma), lower));
        value = value.sliced(comma + 1);
    }
    values.append(valueText(value, lower));
    return values;
}

// Splits one parameter value at commas outside double quotes, dropping the quotes.
QStringList splitParamValues(QByteArrayView value, bool lower)
{
    if (!value.contains('"'))
        return splitAtCommas(value, lower);
    QStringList values;
    QByteArray current;
    bool quoted = false;
    bool wasQuoted = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
            wasQuoted = true;
        } else if (c == ',' && !quoted) {
            values.append(valueText(current, lower));
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty() || wasQuoted || values.isEmpty() || value.endsWith(','))
        values.append(valueText(current, lower));
    return values;
}

bool isName(QByteArrayView name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isNameChar);
}

// Adds one parameter; false when it is too damaged to keep (its name is no name).
bool addParam(VCardParams &params, QByteArrayView param)
{
    const qsizetype eq = param.indexOf('=');
    if (eq < 0) {
        // 2.1 writes bare values: "TEL;CELL;PREF", "NOTE;QUOTED-PRINTABLE".
        QString word = paramText(param.trimmed()).toUpper();
        word.remove(QLatin1Char('"'));
        if (word.isEmpty())
            return true;
        if (isEncodingWord(word)) {
            params.add(QStringLiteral("ENCODING"), word);
            return true;
        }
        params.add(QStringLiteral("TYPE"), lowerWord(word));
        return true;
    }
    if (!isName(param.first(eq).trimmed()))
        return false;
    const QString name = upperWord(param.first(eq).trimmed());
    const bool lowerValues = name == QLatin1String("TYPE") || name == QLatin1String("VALUE");
    for (QString value : splitParamValues(param.sliced(eq + 1), lowerValues)) {
        if (name == QLatin1String("ENCODING"))
            value = value.toUpper();
        params.add(name, value);
    }
    return true;
}

struct Head {
    QString group;
    QString name;
    VCardParams params;
    bool droppedParam = false;
};

// Where the head of a content line ends: its first colon outside double quotes, after a
// name and any parameters; -1 when the line has no such colon.
qsizetype headEnd(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && (isNameChar(line[i]) || line[i] == '.'))
        ++i;
    if (i == 0 || i == line.size() || (line[i] != ':' && line[i] != ';'))
        return -1;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

// Name, group and parameters of a head as headEnd() delimits it (the colon left out).
std::optional<Head> parseHead(QByteArrayView head)
{
    qsizetype i = 0;
    while (i < head.size() && (isNameChar(head[i]) || head[i] == '.'))
        ++i;
    Head parsed;
    const QByteArrayView fullName = head.first(i);
    const qsizetype dot = fullName.lastIndexOf('.');
    parsed.group = QString::fromLatin1(fullName.first(dot < 0 ? 0 : dot));
    parsed.name = upperWord(fullName.sliced(dot + 1));
    if (parsed.name.isEmpty())
        return std::nullopt;
    while (i < head.size()) {
        const qsizetype start = ++i;
        bool quoted = false;
        while (i < head.size() && (quoted || head[i] != ';')) {
            if (head[i] == '"')
                quoted = !quoted;
            ++i;
        }
        if (!addParam(parsed.params, head.sliced(start, i - start)))
            parsed.droppedParam = true;
    }
    return parsed;
}

// The heads of one reading, each parsed once: a file repeats the same few heads
// ("EMAIL;TYPE=work", "item1.URL") on every card, and every property then shares one
// group, name and parameter list instead of holding copies of its own. Bounded, so a
// file of ever new heads costs no more than parsing them.
class HeadCache {
public:
    const Head *find(QByteArrayView head)
    {
        const auto it = heads_.find(head);
        if (it != heads_.end())
            return &it->second;
        std::optional<Head> parsed = parseHead(head);
        if (!parsed)
            return nullptr;
        if (head.size() > kLongestKey || heads_.size() >= kMostEntries) {
            uncached_ = std::move(*parsed);
            return &uncached_;
        }
        return &heads_.emplace(head.toByteArray(), std::move(*parsed)).first->second;
    }

private:
    static constexpr qsizetype kLongestKey = 256;
    static constexpr std::size_t kMostEntries = 1024;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(QByteArrayView bytes) const { return qHash(bytes); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(QByteArrayView a, QByteArrayView b) const { return a == b; }
    };

    std::unordered_map<QByteArray, Head, Hash, Equal> heads_;
    Head uncached_;
};

// Properties whose bare ';' separates parts in 2.1; elsewhere in 2.1 it is text.
bool isStructured21(const QString &name)
{
    return name == QLatin1String("N") || name == QLatin1String("ADR") || name == QLatin1String("ORG")
        || name == QLatin1String("SOUND") || name.startsWith(QLatin1String("X-"));
}

bool isList21(const QString &name)
{
    return name == QLatin1String("CATEGORIES") || name == QLatin1String("NICKNAME") || name.startsWith(QLatin1String("X-"));
}

// True when the text is in the 4.0 form already, as most escaped values are: no line
// break, every backslash begins \\ \, \; or \n, and no bare ';' or ',' that 2.1 means
// as text.
bool isCanonical(QStringView text, bool escapeSemicolon, bool escapeComma)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\\') {
            if (++i == text.size())
                return false;
            const char16_t next = text[i].unicode();
            if (next != u'\\' && next != u',' && next != u';' && next != u'n')
                return false;
        } else if (c == u'\r' || c == u'\n' || (c == u';' && escapeSemicolon) || (c == u',' && escapeComma)) {
            return false;
        }
    }
    return true;
}

// Rewrites a value's escapes in the 4.0 form. Backslash sequences that no version
// defines keep their backslash as text; "\:" (some 3.0 writers) is a plain colon.
QString canonicalEscapes(const QString &text, VCardVersion version, const QString &name)
{
    const bool legacy = version == VCardVersion::V21;
    bool plain = !text.contains(QLatin1Char('\\')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
    if (plain && legacy)
        plain = !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char(';'));
    if (plain)
        return text;
    const bool escapeSemicolon = legacy && !isStructured21(name);
    const bool escapeComma = legacy && !isList21(name);
    if (isCanonical(text, escapeSemicolon, escapeComma))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if (next == QLatin1Char('\\') || next == QLatin1Char(',') || next == QLatin1Char(';')) {
                out += c;
                out += next;
                ++i;
            } else if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
                out += QLatin1String("\\n");
                ++i;
            } else if (next == QLatin1Char(':') || !legacy) {
                // 3.0 and 4.0 define no other escape; writers that escape ':' or '"'
                // mean the character itself. In 2.1 a backslash is text.
                out += next;
                ++i;
            } else {
                out += QLatin1String("\\\\");
            }
        } else if (c == QLatin1Char('\\')) {
            out += QLatin1String("\\\\");
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if ((c == QLatin1Char(';') && escapeSemicolon) || (c == QLatin1Char(',') && escapeComma)) {
            out += QLatin1Char('\\');
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

bool isUtf8Name(const QString &charset)
{
    return charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
        || charset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
}

bool isUnicodeName(const QString &charset)
{
    const QString upper = charset.toUpper();
    return upper == QLatin1String("UTF-8") || upper == QLatin1String("UTF8") || upper == QLatin1String("US-ASCII")
        || upper == QLatin1String("ASCII");
}

// Text whose charset the property alone decides (the first two steps of the reader's
// order, which hold for nearly every value): ASCII, or valid UTF-8 when the property
// names no charset or names UTF-8. False when the rest of the card has a say.
bool decodeAlone(QByteArrayView bytes, const VCardParams &params, QString &text)
{
    if (isAscii(bytes)) {
        text = QString::fromLatin1(bytes);
        return true;
    }
    const QString declared = params.first(QStringLiteral("CHARSET"));
    return (declared.isEmpty() || isUtf8Name(declared)) && decodeUtf8(bytes, text);
}

// A text value whose charset the whole card may decide (step 3): its bytes after
// transfer decoding, converted when the card ends.
struct Undecoded {
    qsizetype index = 0;  // of the property in the card
    QByteArray bytes;
};

struct OpenCard {
    qsizetype slot = 0;
    VCard card;
    QList<Undecoded> undecoded;
    bool sawVersion = false;
};

class Reader {
public:
    explicit Reader(const QByteArray &data) : data_(normaliseFileEncoding(data)), lines_(data_) {}

    VCardParseResult run();

private:
    void handleLine(int lineNumber, QByteArrayView logical);
    void beginCard(int lineNumber);
    void endCard(int lineNumber);
    void addProperty(int lineNumber, QByteArrayView logical, OpenCard &card);
    void finishCard(OpenCard &open);
    QString decodeText(QByteArrayView bytes, const VCardProperty &property, const OpenCard &open);
    void flushOrphans();
    QByteArrayView readLogicalLine();
    void problem(int line, const QString &message) { result_.problems.append({line, message}); }

    QByteArray data_;
    LineSource lines_;
    VCardParseResult result_;
    QList<OpenCard> stack_;
    QList<std::pair<int, QByteArray>> orphans_;  // lines outside any card
    CharsetConverter converter_;
    HeadCache heads_;
    QByteArray folded_;  // the last logical line that was folded, joined
    bool sawBegin_ = false;
};

// A line that is not folded is a view of the data; a folded one is joined in folded_,
// valid until the next call.
QByteArrayView Reader::readLogicalLine()
{
    const QByteArrayView first = lines_.next();
    if (lines_.atEnd() || !startsWithFold(lines_.peek()))
        return first;
    folded_ = first.toByteArray();
    while (!lines_.atEnd() && startsWithFold(lines_.peek()))
        folded_.append(lines_.next().sliced(1));
    return folded_;
}

VCardParseResult Reader::run()
{
    while (!lines_.atEnd()) {
        const int lineNumber = lines_.nextLineNumber();
        handleLine(lineNumber, readLogicalLine());
    }
    while (!stack_.isEmpty()) {
        problem(stack_.last().card.line, QStringLiteral("END:VCARD missing; the card is read up to the end of the file"));
        finishCard(stack_.last());
        stack_.removeLast();
    }
    flushOrphans();
    if (!sawBegin_ && result_.cards.isEmpty()) {
        result_.notVCard = true;
        result_.problems = {{1, QStringLiteral("not a vCard file: no BEGIN:VCARD found")}};
    }
    std::stable_sort(result_.problems.begin(), result_.problems.end(),
                     [](const VCardProblem &a, const VCardProblem &b) { return a.line < b.line; });
    return std::move(result_);
}

void Reader::handleLine(int lineNumber, QByteArrayView logical)
{
    if (isBegin(logical)) {
        flushOrphans();
        beginCard(lineNumber);
        return;
    }
    if (isEnd(logical)) {
        endCard(lineNumber);
        return;
    }
    const QByteArrayView trimmed = logical.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#'))
        return;
    if (stack_.isEmpty()) {
        orphans_.append({lineNumber, logical.toByteArray()});
        return;
    }
    addProperty(lineNumber, logical, stack_.last());
}

void Reader::beginCard(int lineNumber)
{
    sawBegin_ = true;
    if (!stack_.isEmpty())
        problem(lineNumber, QStringLiteral("a card begins inside another card; both are kept as separate cards"));
    OpenCard open;
    open.slot = result_.cards.size();
    open.card.line = lineNumber;
    open.card.properties.reserve(16);
    result_.cards.append(VCard());
    stack_.append(std::move(open));
}

void Reader::endCard(int lineNumber)
{
    if (stack_.isEmpty()) {
        if (orphans_.isEmpty()) {
            problem(lineNumber, QStringLiteral("END:VCARD without BEGIN:VCARD; ignored"));
            return;
        }
        // The lines before a lone END look like a card that lost its BEGIN: keep them.
        const int first = orphans_.first().first;
        problem(first, QStringLiteral("BEGIN:VCARD missing; lines %1 to %2 are read as a card").arg(first).arg(lineNumber));
        beginCard(first);
        const auto lines = std::exchange(orphans_, {});
        for (const auto &[number, text] : lines)
            addProperty(number, text, stack_.last());
    }
    finishCard(stack_.last());
    stack_.removeLast();
}

void Reader::flushOrphans()
{
    if (orphans_.isEmpty())
        return;
    const int first = orphans_.first().first;
    const int last = orphans_.last().first;
    if (sawBegin_ || result_.cards.size() > 0) {
        problem(first, first == last ? QStringLiteral("text outside a card; ignored")
                                     : QStringLiteral("text outside a card (to line %1); ignored").arg(last));
    }
    orphans_.clear();
}

void Reader::addProperty(int lineNumber, QByteArrayView logical, OpenCard &open)
{
    const qsizetype end = headEnd(logical);
    const Head *head = end < 0 ? nullptr : heads_.find(logical.first(end));
    if (head == nullptr) {
        problem(lineNumber, QStringLiteral("not a property line (no name and ':'); ignored"));
        return;
    }
    if (head->droppedParam)
        problem(lineNumber, QStringLiteral("%1: malformed parameter; ignored").arg(head->name));
    if (head->name == QLatin1String("BEGIN") || head->name == QLatin1String("END")) {
        problem(lineNumber, QStringLiteral("malformed %1 line; ignored").arg(head->name));
        return;
    }
    const QString encoding = head->params.first(QStringLiteral("ENCODING"));
    const bool quotedPrintable = encoding == QLatin1String("QUOTED-PRINTABLE");
    const bool base64 = encoding == QLatin1String("B") || encoding == QLatin1String("BASE64");
    VCardProperty property;
    QByteArrayView value = logical.sliced(end + 1);
    if (quotedPrintable || base64) {
        property.raw = value.toByteArray();
        // A quoted-printable value goes on across lines for as long as a line ends with a
        // soft break; an empty line after one ends the value, as phones write it.
        while (quotedPrintable && property.raw.endsWith('=') && !lines_.atEnd() && !isBegin(lines_.peek())
               && !isEnd(lines_.peek())) {
            property.raw.chop(1);
            property.raw.append(lines_.next());
        }
        value = property.raw;
    }
    property.group = head->group;
    property.name = head->name;
    property.params = head->params;
    property.line = lineNumber;
    QByteArray decoded;
    if (base64) {
        QByteArray compact = property.raw;
        compact.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        auto fromBase64 = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!fromBase64) {
            problem(lineNumber, QStringLiteral("%1: damaged BASE64 data; kept as far as it decodes").arg(property.name));
            fromBase64 = QByteArray::fromBase64Encoding(compact);
        }
        property.binary = std::move(fromBase64.decoded);
        property.isBinary = true;
    } else if (quotedPrintable) {
        decoded = decodeQuotedPrintable(property.raw);
    }
    if (property.name == QLatin1String("VERSION")) {
        const QByteArrayView v = value.trimmed();
        open.card.version = v == "2.1" ? VCardVersion::V21 : v == "4.0" ? VCardVersion::V40 : VCardVersion::V30;
        if (v != "2.1" && v != "3.0" && v != "4.0")
            problem(lineNumber, QStringLiteral("unknown VERSION %1; read as 3.0").arg(QString::fromLatin1(v)));
        open.sawVersion = true;
        return;
    }
    if (!property.isBinary) {
        const QByteArrayView bytes = quotedPrintable ? QByteArrayView(decoded) : value;
        if (!decodeAlone(bytes, property.params, property.text))
            open.undecoded.append({open.card.properties.size(), quotedPrintable ? std::move(decoded) : bytes.toByteArray()});
    }
    open.card.properties.append(std::move(property));
}

QString Reader::decodeText(QByteArrayView bytes, const VCardProperty &property, const OpenCard &open)
{
    const int line = property.line;
    const QString &name = property.name;
    QString text;
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    const QString declared = property.params.first(QStringLiteral("CHARSET"));
    if (!declared.isEmpty()) {
        // Valid UTF-8 needs no iconv; invalid goes through it for its replacement
        // characters and the report.
        // From 3.0 on a card is UTF-8 and CHARSET is a leftover of some converter:
        // trusting it over valid UTF-8 would turn the text into mojibake that the next
        // save writes back for good.
        if ((isUtf8Name(declared) || open.card.version != VCardVersion::V21) && decodeUtf8(bytes, text))
            return text;
        if (converter_.decode(bytes, declared, text))
            return text;
        if (converter_.knows(declared)) {
            problem(line, QStringLiteral("%1: text is not valid %2; invalid bytes shown as \uFFFD").arg(name, declared));
            return text;
        }
        problem(line, QStringLiteral("%1: unknown charset %2").arg(name, declared));
    }
    if (decodeUtf8(bytes, text))
        return text;
    for (const VCardProperty &other : open.card.properties) {
        const QString charset = other.params.first(QStringLiteral("CHARSET"));
        if (charset.isEmpty() || isUnicodeName(charset) || !converter_.knows(charset))
            continue;
        if (converter_.decode(bytes, charset, text)) {
            problem(line, QStringLiteral("%1: text is not UTF-8 and names no charset; read as %2").arg(name, charset));
            return text;
        }
        break;
    }
    if (converter_.decode(bytes, QStringLiteral("WINDOWS-1252"), text)) {
        problem(line, QStringLiteral("%1: text is not UTF-8 and names no charset; read as Windows-1252").arg(name));
        return text;
    }
    converter_.decode(bytes, QStringLiteral("ISO-8859-1"), text);
    problem(line, QStringLiteral("%1: text is not UTF-8 and names no charset; read as ISO-8859-1").arg(name));
    return text;
}

void Reader::finishCard(OpenCard &open)
{
    VCard &card = open.card;
    for (const Undecoded &value : std::as_const(open.undecoded)) {
        VCardProperty &property = card.properties[value.index];
        property.text = decodeText(value.bytes, property, open);
    }
    open.undecoded.clear();
    for (VCardProperty &property : card.properties)
        if (!property.isBinary)
            property.text = canonicalEscapes(property.text, card.version, property.name);
    result_.cards[open.slot] = std::move(card);
}

}  // namespace

VCardParseResult parseVCards(const QByteArray &data)
{
    return Reader(data).run();
}

}  // namespace quillfen::vcard
