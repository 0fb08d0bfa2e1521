#pragma once
// The vCard version of the card an entry came from on the server, noted among the
// entry's kept properties as a property of our own that no card written ever carries,
// so that the card goes back up in its own version where the server takes that one.

#include "VCard.h"
#include "VCardMapping.h"

#include <QStringList>

#include <optional>

namespace quillfen::syncbook {

// The entry of a card the server sent, with a UID (made from its content where it has
// none) and its version noted.
vcard::VCardEntry entryOfServerCard(const vcard::VCard &card);

// The version noted by entryOfServerCard; none for an entry made here.
std::optional<vcard::VCardVersion> originVersion(const vcard::VCardEntry &entry);

}  // namespace quillfen::syncbook
