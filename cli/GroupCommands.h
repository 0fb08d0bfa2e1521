#pragma once
// quillfen-cli's group command: a new group, and contacts added to a group or taken off
// it, each in one transaction once every name given is found.

namespace quillfen::cli {

struct Context;

int Group(Context &context); // group new NAME | group add|remove GROUP MEMBER...

} // namespace quillfen::cli
