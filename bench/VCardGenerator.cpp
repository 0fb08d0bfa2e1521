/*
 * Builds each card from its index alone, so equal counts give equal bytes, and joins all of them
 * in one array with CRLF line ends.
 */
#include "VCardGenerator.h"

namespace bench {

QByteArray GenerateVCards(int count)
{
    QByteArray out;
    // The cast comes before the multiplication, which would overflow an int from about 5.1 million
    // cards.
    out.reserve(static_cast<qsizetype>(count) * 420);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "BEGIN:VCARD\r\nVERSION:" + QByteArray(i % 3 == 0 ? "3.0" : "4.0") + "\r\n";
        out += "UID:urn:uuid:00000000-0000-4000-8000-" + n.rightJustified(12, '0') + "\r\n";
        out += "FN:J\xc3\xbcrgen M\xc3\xbcller " + n + "\r\nN:M\xc3\xbcller " + n + ";J\xc3\xbcrgen;;;\r\n";
        out += "EMAIL;TYPE=work:juergen" + n + "@example.com\r\nEMAIL;TYPE=home;PREF=1:j" + n + "@home.example\r\n";
        out += "TEL;TYPE=cell:+49 170 " + n + "\r\nTEL;TYPE=work,voice:+49 30 " + n + "\r\nTEL;TYPE=home:030 " + n + "\r\n";
        // The literal is split after \x9f because a hex escape takes every hex digit that follows,
        // and the e of the street name is one.
        out += "ADR;TYPE=home:;;Hauptstra\xc3\x9f" "e " + n + ";Berlin;;10115;Germany\r\n";
        out += "ORG:Example GmbH;Sales\r\nTITLE:Engineer\r\nitem1.URL:https://example.com/" + n + "\r\n";
        out += "item1.X-ABLabel:_$!<HomePage>!$_\r\nNOTE:Met at the fair\\, booth " + n + "\\nCall back\r\n";
        // 1,000 groups: one that every card joins (the largest a group gets) and 999
        // small ones.
        out += "CATEGORIES:Customers,Team " + QByteArray::number(i % 999) + "\r\nEND:VCARD\r\n";
    }
    return out;
}

} // namespace bench
