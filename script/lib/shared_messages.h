// The fixed texts that more than one library reports, written once. They join each
// including file's own `message` table (the unnamed namespace is the file's), so code reads
// them as message::NAME like the rest.
#ifndef KEZ_LIB_SHARED_MESSAGES_H
#define KEZ_LIB_SHARED_MESSAGES_H

namespace {
namespace message {
constexpr char STACK_OVERFLOW[] = "stack overflow";                           // auxlib, dblib
constexpr char SLICE_TOO_LONG[] = "string slice too long";                    // strlib, utf8lib
constexpr char VALUE_OUT_OF_RANGE[] = "value out of range";                   // strlib, utf8lib
constexpr char INITIAL_OUT_OF_STRING[] = "initial position out of string";  // strlib, utf8lib
}  // namespace message
}  // namespace

#endif
