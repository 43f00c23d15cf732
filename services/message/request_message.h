// The message every request starts from (unit 25): the library's version element (tag 173)
// and the protocol number, tag 202 = 6.
#pragma once

struct BinMessage;
struct ErrorRecord;

// A new message holding the version element and tag 202 = 6.
int MsgCreate(BinMessage** out, ErrorRecord* err);
