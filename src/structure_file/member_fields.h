#pragma once

// The member record's one-byte fields, in the record's order. Every type that holds them (the
// record as read, a member edit, the tests' builder and views) declares them from this list, and
// every copy of them goes through it, so that a new field is added here, and its offset in
// layout.h, and nowhere else.
//
//   #define DECLARE(field) std::uint8_t field = 0;
//   MARLET_MEMBER_BYTE_FIELDS(DECLARE)
#define MARLET_MEMBER_BYTE_FIELDS(X) \
    X(display_format)                \
    X(linked)                        \
    X(child)                         \
    X(member_kind)                   \
    X(struct_ref)                    \
    X(display)                       \
    X(max_length)
