#pragma once
// quillfen-cli's commands that read the book: list, show, search, and the look-ups
// for mail programs, email and phone.

namespace quillfen::cli {

struct Context;

int List(Context &context);
int Show(Context &context);
int Search(Context &context);
int Email(Context &context);
int Phone(Context &context);

} // namespace quillfen::cli
