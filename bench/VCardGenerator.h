#pragma once
// vCard files for the benchmarks, of any size.

#include <QByteArray>

namespace bench {

// Cards as phones and mail programs write them: several phones and emails, an address,
// a note with escapes, an item group, a category, text beyond ASCII, 3.0 and 4.0 mixed.
QByteArray GenerateVCards(int count);

} // namespace bench
