#pragma once
// quillfen-cli's commands that change entries: new, edit and delete. Each one
// changes nothing until every entry it names is found, and saves in one transaction.

namespace quillfen::cli {

struct Context;

int New(Context &context);    // new [--name ...] [--set FIELD=VALUE]... | new - | new
int Edit(Context &context);   // edit NAME|UID [--set FIELD=VALUE]...
int Delete(Context &context); // delete NAME|UID... [--yes]

} // namespace quillfen::cli
