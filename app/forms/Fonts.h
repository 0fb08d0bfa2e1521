#pragma once
// The windows name the narrow 8-point font their layouts were drawn for. Where it is
// missing, the font system would pick a wider one and captions would be clipped, so a
// metric-suitable installed face is named in its place.

namespace forms {

void UseLayoutFonts();

} // namespace forms
