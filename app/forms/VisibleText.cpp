/*
 * Swaps control characters for visible ones through one shared routine, whose flag decides whether
 * line breaks and tabs survive.
 */
#include "VisibleText.h"

#include <algorithm>

namespace forms {

namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

char16_t standIn(char16_t c)
{
    if (c < 0x20)
        return static_cast<char16_t>(0x2400 + c);
    return c == 0x7F ? u'\u2421' : u'\uFFFD';
}

QString replaceControls(const QString &text, bool keepLines)
{
    // A carriage return stays only directly before a line feed: "a\r\nb" is unchanged, while
    // "a\rb" gets U+240D in the middle.
    const auto kept = [&](qsizetype i) {
        const char16_t c = text[i].unicode();
        return keepLines && (c == u'\n' || c == u'\t' || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'));
    };
    // Text without controls leaves here still sharing its data with the argument, so nothing is
    // copied.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString shown = text;
    // One character replaces one, so an index means the same place in both strings.
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (isControl(text[i].unicode()) && !kept(i))
            shown[i] = QChar(standIn(text[i].unicode()));
    return shown;
}

} // namespace

QString VisibleLine(const QString &text)
{
    return replaceControls(text, false);
}

QString VisibleLines(const QString &text)
{
    return replaceControls(text, true);
}

} // namespace forms
