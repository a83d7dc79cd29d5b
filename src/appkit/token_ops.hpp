// The Connect > Remote page's token and bot operations on the Library's remote.json, through the
// token store (one locked read-modify-write each, on disk before the answer). A secret appears in
// the answer of token_create and token_rotate only; nothing here logs or records it.
#pragma once

#include "appkit/library_calls.hpp"

namespace ulvane {

// {note, secret, token}: `idrels` a name list, `scope` (text, "read-write" when absent), `can_create`
// an optional switch, `bot` a flag (made by the connect-a-bot flow), `name` required.
AppAnswer token_create_op(AppCore& core, const Json& args);
// {token}: `scope` when a text, `can_create` when a boolean, `id` required; the Idrel list is kept.
AppAnswer token_update_op(AppCore& core, const Json& args);
// {token}, now revoked.
AppAnswer token_revoke_op(AppCore& core, const Json& args);
// {note, secret, token}: a new secret for the unrevoked token `id`.
AppAnswer token_rotate_op(AppCore& core, const Json& args);
// {bots, connected_within_minutes, now}: every stored token as a bot at the app's local time now.
AppAnswer bot_list_op(AppCore& core);

}  // namespace ulvane
