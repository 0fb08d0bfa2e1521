/*
 * Keeps one table that pairs command-line field names with property tags, and searches it in both
 * directions. Input goes from name to tag through FieldTag, output from tag to name through
 * FieldNameOf, so a new row serves both.
 */
#include "FieldNames.h"

#include <algorithm>

#include "VCardMapping.h"

namespace quillfen::cli {

namespace tags = vcard::tags;

const std::vector<FieldName> &FieldNames()
{
    // Built on the first call and kept until the program ends, so references to it stay valid.
    // Both searches take the first match: a repeated name or tag would hide the later row.
    static const std::vector<FieldName> names{
        {"name", tags::DisplayName},
        {"given", tags::GivenName},
        {"surname", tags::Surname},
        {"email", tags::Email},
        {"mobile", tags::Mobile},
        {"home-phone", tags::HomePhone},
        {"work-phone", tags::BusinessPhone},
        {"work-fax", tags::BusinessFax},
        {"company", tags::Company},
        {"title", tags::Profession},
        {"homepage", tags::PersonalHomePage},
        {"work-homepage", tags::BusinessHomePage},
        {"home-street", tags::HomeStreet},
        {"home-city", tags::HomeCity},
        {"home-state", tags::HomeState},
        {"home-postcode", tags::HomePostalCode},
        {"home-country", tags::HomeCountry},
        {"work-street", tags::BusinessStreet},
        {"work-city", tags::BusinessCity},
        {"work-state", tags::BusinessState},
        {"work-postcode", tags::BusinessPostalCode},
        {"work-country", tags::BusinessCountry},
        {"note", tags::Comment},
    };
    return names;
}

std::optional<quint32> FieldTag(std::string_view name)
{
    // The comparison is exact, letter case included: "email" finds its tag, "Email" gives nullopt.
    const auto &names = FieldNames();
    const auto it = std::find_if(names.begin(), names.end(), [&](const FieldName &f) { return name == f.name; });
    if (it == names.end())
        return std::nullopt;
    return it->tag;
}

const char *FieldNameOf(quint32 tag)
{
    const auto &names = FieldNames();
    const auto it = std::find_if(names.begin(), names.end(), [&](const FieldName &f) { return f.tag == tag; });
    // Null means the tag has no name here, so callers must test the result before using it as a
    // string.
    return it == names.end() ? nullptr : it->name;
}

} // namespace quillfen::cli
