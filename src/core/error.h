/*
 * Expands one list of names twice: here into the enumerators of Error, and in error.cpp into the
 * strings that errorName looks up by an enumerator's value. Both take their order from the list,
 * so position is what ties a value to its name. A failing step returns a value such as
 * OutOfMemory, and callers can pass it up unchanged, as ByteList::append does with a failed alloc,
 * until errorName turns it into text. Adding an error takes one X(...) line and no edit to the
 * enum or the table.
 */
#pragma once
// The one program-wide set of named errors. Every fallible operation returns
// one of these as a value (see expected.h); nothing is thrown through the core.

#include <string_view>

namespace tolvik {

// X-macro so that the enum and the names printed in log lines cannot drift.
// Append new errors in the group they belong to.
#define TOLVIK_ERRORS(X)                                                                                     \
  /* general */                                                                                              \
  X(OutOfMemory)                                                                                             \
  X(Unexpected)                                                                                              \
  X(BadArgs)                                                                                                 \
  X(InvalidValue)                                                                                            \
  X(InvalidFormat)                                                                                           \
  X(OutOfSpace)                                                                                              \
  X(InvalidCharacter)                                                                                        \
  X(Overflow)                                                                                                \
  /* files and I/O */                                                                                        \
  X(WriteFailed)                                                                                             \
  X(ReadFailed)                                                                                              \
  X(OpenFailed)                                                                                              \
  X(AccessDenied)                                                                                            \
  X(FileNotFound)                                                                                            \
  X(IsDir)                                                                                                   \
  X(NoSpaceLeft)                                                                                             \
  X(Interrupted)                                                                                             \
  X(SystemResources)                                                                                         \
  X(NameTooLong)                                                                                             \
  X(NotDir)                                                                                                  \
  X(SymLinkLoop)                                                                                             \
  /* host terminal */                                                                                        \
  X(NotATerminal)                                                                                            \
  X(NoDevice)                                                                                                \
  X(ProcessOrphaned)                                                                                         \
  /* page capacity */                                                                                        \
  X(StyleSetOutOfMemory)                                                                                     \
  X(StyleSetNeedsRehash)                                                                                     \
  X(StringAllocOutOfMemory)                                                                                  \
  X(HyperlinkSetOutOfMemory)                                                                                 \
  X(HyperlinkSetNeedsRehash)                                                                                 \
  X(HyperlinkMapOutOfMemory)                                                                                 \
  X(GraphemeMapOutOfMemory)                                                                                  \
  X(GraphemeAllocOutOfMemory)                                                                                \
  /* sets, maps and chunk allocators */                                                                      \
  X(StringsOutOfMemory)                                                                                      \
  X(SetOutOfMemory)                                                                                          \
  X(SetNeedsRehash)                                                                                          \
  X(NeedsRehash)                                                                                             \
  /* page integrity */                                                                                       \
  X(ZeroRowCount)                                                                                            \
  X(ZeroColCount)                                                                                            \
  X(UnmarkedGraphemeRow)                                                                                     \
  X(MissingGraphemeData)                                                                                     \
  X(InvalidGraphemeCount)                                                                                    \
  X(UnmarkedGraphemeCell)                                                                                    \
  X(MissingStyle)                                                                                            \
  X(UnmarkedStyleRow)                                                                                        \
  X(MismatchedStyleRef)                                                                                      \
  X(InvalidStyleCount)                                                                                       \
  X(MissingHyperlinkData)                                                                                    \
  X(MismatchedHyperlinkRef)                                                                                  \
  X(UnmarkedHyperlinkCell)                                                                                   \
  X(UnmarkedHyperlinkRow)                                                                                    \
  X(InvalidSpacerTailLocation)                                                                               \
  X(InvalidSpacerHeadLocation)                                                                               \
  X(UnwrappedSpacerHead)                                                                                     \
  /* page list */                                                                                            \
  X(DimensionsTooLarge)                                                                                      \
  X(PageSerialInvalid)                                                                                       \
  X(TotalRowsMismatch)                                                                                       \
  X(TrackedPinInvalid)                                                                                       \
  X(ViewportPinOffsetMismatch)                                                                               \
  X(ViewportPinInsufficientRows)                                                                             \
  X(UnknownPoint)                                                                                            \
  /* graphics protocol */                                                                                    \
  X(InvalidData)                                                                                             \
  X(Base64Invalid)                                                                                           \
  X(UnsupportedMedium)                                                                                       \
  X(TemporaryFileNotInTempDir)                                                                               \
  X(TemporaryFileNotNamedCorrectly)                                                                          \
  X(DecompressionFailed)                                                                                     \
  X(UnsupportedFormat)                                                                                       \
  X(DimensionsRequired)                                                                                      \
  X(CorruptInput)                                                                                            \
  X(EndOfStream)

// Scoped, so an Error does not turn into an integer by accident; errorName casts explicitly to get
// its index. No enumerator means success: value 0 is OutOfMemory, so a zeroed Error reads as a
// real failure, and success has to be told by the Result around it. The fixed underlying type
// makes a cast from any unsigned short well defined even when no enumerator has that number:
// static_cast<Error>(60000) is such a value, and errorName answers "Unknown" for it instead of
// reading past its table.
enum class Error : unsigned short {
// Makes an entry into an enumerator followed by a comma, with no explicit number; the comma left
// after the last one is allowed in an enum. The macro is undefined right after its single use, so
// it does not leak into files that include this header. The argument is macro-expanded here but
// not under the # in error.cpp, so a name that another header also defines as a macro would give
// an enumerator that differs from its string, or would not compile.
#define TOLVIK_ERROR_ENUM(name) name,
  // Numbers follow from position, counted from 0: OutOfMemory is 0, Overflow 7 and WriteFailed 8.
  // A new entry after Overflow takes 8 and moves WriteFailed and all below it up by one, so a
  // number has meaning only within one build; the name is what survives a change to the list. A
  // name listed twice stops the build here as a redefined enumerator. Lines of the list before its
  // last must end in a backslash, and its group headings are block comments because // would
  // swallow the lines joined after it.
  TOLVIK_ERRORS(TOLVIK_ERROR_ENUM)
#undef TOLVIK_ERROR_ENUM
};

// The error's name as log lines print it after "error.", e.g. "OutOfMemory".
std::string_view errorName(Error error) noexcept;

} // namespace tolvik
