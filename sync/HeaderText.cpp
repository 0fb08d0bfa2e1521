/*
 * Stateless checks that look at each character of a text and accept or reject the whole of it. Two
 * small predicates say which characters an entity tag and a header name may have, and the public
 * functions apply them. Only entityTag returns text, and there an empty string means rejection.
 */
#include "HeaderText.h"

#include <algorithm>

namespace quillfen::sync {

namespace {

// etagc: "!", then "#" to "~", then obs-text (Latin-1 above ASCII).
bool isEtagChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x21 || (u >= 0x23 && u <= 0x7E) || (u >= 0x80 && u <= 0xFF);
}

bool isOpaqueTag(QStringView text)
{
    // The length is tested first because front() and back() need a character, and a lone quote
    // would otherwise count as both ends. The tag "" passes, with nothing between its quotes.
    return text.size() >= 2 && text.front() == u'"' && text.back() == u'"'
        && std::all_of(text.begin() + 1, text.end() - 1, isEtagChar);
}

bool isTokenChar(char c)
{
    static constexpr QByteArrayView separators = "()<>@,;:\\\"/[]?={} \t";
    return c > 0x20 && c < 0x7F && !separators.contains(c);
}

} // namespace

QString entityTag(QStringView text)
{
    text = text.trimmed();
    // The prefix is set aside for the check only: W/"a1" is returned whole.
    const QStringView opaque = text.startsWith(u"W/") ? text.mid(2) : text;
    if (isOpaqueTag(opaque))
        return text.toString();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), isEtagChar))
        return u'"' + text.toString() + u'"';
    return {};
}

bool isHeaderSafe(QByteArrayView name, QByteArrayView value)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenChar)
        && std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isSyncToken(QStringView token)
{
    return !token.isEmpty()
        && std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

bool hasControlCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace quillfen::sync
