#pragma once
// vCard files for the benchmarks, of any size.

#include <QByteArray>

namespace bench {

// Cards as phones and mail programs write them: several phones and emails, an address,
// a note with escapes, an item group, text beyond ASCII, 3.0 and 4.0 mixed, and
// categories that make 1,000 groups: one of every card, 999 of about count / 999.
QByteArray GenerateVCards(int count);

} // namespace bench
