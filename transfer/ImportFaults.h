#pragma once
// How a test makes a part of an import fail on the reading thread, as running out of
// memory there would: nothing else fails on that thread, and nothing a test can do
// makes memory run out at a chosen part of a file.

namespace quillfen::transfer::faults {

// Called on the reading thread before it reads each part of a file (0 for the first);
// what it throws fails that part. Null, as it is unless a test sets it: nothing called.
using BeforePart = void (*)(int part);
void setBeforePart(BeforePart hook);

} // namespace quillfen::transfer::faults
